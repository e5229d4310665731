// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalRequest.h"

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>

namespace tessaloom::portal {

namespace {

// Receives the Response signal of one Request object and says so with `answered`.
class ResponseWaiter final : public QObject {
    Q_OBJECT
public:
    // Whichever of onResponse and giveUp runs first sets `received`, and the other then returns at
    // once. So a Response that comes after the time-out, or a time-out that comes after the
    // Response, changes nothing, and `answered` fires only once.
    bool received = false;
    PortalResponse response;
    // Why the wait was given up without an answer, if it was.
    QString givenUp;

    // Ends the wait without a response. requestPortal tells this case from a real answer by
    // `givenUp` being non-empty, so `why` must carry an error name.
    void giveUp(const QString &why)
    {
        if (received)
            return;
        received = true;
        givenUp = why;
        Q_EMIT answered();
    }

Q_SIGNALS:
    void answered();

public Q_SLOTS:
    void onResponse(uint code, const QVariantMap &results)
    {
        if (received)
            return;
        received = true;
        // Codes above failed (2) are mapped to failed. An unknown code such as 3 therefore never
        // becomes a value outside the three named outcomes.
        response.outcome = code <= uint(PortalOutcome::failed) ? PortalOutcome(code) : PortalOutcome::failed;
        response.results = results;
        Q_EMIT answered();
    }
};

// The Request path the portal uses for `token`: the caller's unique name without its
// colon, dots made underscores.
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    // baseService() starts with a colon, which mid(1) drops. Example: ":1.42" becomes "1_42", so
    // token "tessaloom7" gives ".../request/1_42/tessaloom7".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

void subscribe(QDBusConnection &bus, const QString &path, ResponseWaiter *waiter)
{
    // The slot is found by its signature string, which must match onResponse exactly, or no
    // Response is delivered.
    bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), waiter,
                SLOT(onResponse(uint, QVariantMap)));
}

void unsubscribe(QDBusConnection &bus, const QString &path, ResponseWaiter *waiter)
{
    bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), waiter,
                   SLOT(onResponse(uint, QVariantMap)));
}

} // namespace

QString nextToken()
{
    // An atomic counter keeps tokens from different threads distinct. The pre-increment makes the
    // first token "tessaloom1".
    static std::atomic<quint64> counter{0};
    return QStringLiteral("tessaloom%1").arg(++counter);
}

Error dbusError(const QString &name, const QString &message)
{
    // The code is always 1. The message is appended to the name only when there is one.
    return Error(dbusErrorDomain, 1, message.isEmpty() ? name : name + QStringLiteral(": ") + message);
}

QCoro::Task<Result<QVariantList>> callPortal(QDBusConnection bus, QString interface, QString method,
                                             QVariantList arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(portalService, portalPath, interface, method);
    message.setArguments(arguments);
    // quickAnswer is 20 s, passed as 20000 ms. After that the call ends in an error reply, which
    // becomes a failure below.
    QDBusPendingCall call = bus.asyncCall(message, int(std::chrono::milliseconds(quickAnswer).count()));
    const QDBusMessage reply = co_await call;
    if (reply.type() == QDBusMessage::ErrorMessage)
        co_return fail(dbusError(reply.errorName(), reply.errorMessage()));
    co_return reply.arguments();
}

QCoro::Task<Result<PortalResponse>> requestPortal(QDBusConnection bus, QString interface, QString method,
                                                  QVariantList arguments, QVariantMap options,
                                                  std::chrono::milliseconds bound)
{
    if (!bus.isConnected())
        co_return fail(dbusError(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                 QStringLiteral("The session bus cannot be reached.")));
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    ResponseWaiter waiter;
    const QString expected = requestPath(bus, token);
    // Subscribing before the call is sent means a Response emitted right after the method's reply
    // cannot slip by unseen.
    subscribe(bus, expected, &waiter);
    auto replied = co_await callPortal(bus, interface, method, arguments);
    if (!replied) {
        unsubscribe(bus, expected, &waiter);
        co_return fail(replied.error());
    }
    // A portal older than handle tokens answers on a path of its own choosing.
    const QString handle = replied->isEmpty() ? expected : qvariant_cast<QDBusObjectPath>(replied->first()).path();
    if (!handle.isEmpty() && handle != expected)
        subscribe(bus, handle, &waiter);
    // The Response can arrive while the method's reply is still being awaited. In that case there
    // is nothing left to wait for.
    if (!waiter.received) {
        // The timer and both connections live in this block. The timer stops when the block ends,
        // and the lambdas go with `waiter` when the coroutine returns.
        QTimer expiry;
        expiry.setSingleShot(true);
        QObject::connect(&expiry, &QTimer::timeout, &waiter, [&waiter] { waiter.giveUp(noAnswerError); });
        expiry.start(bound);
        // The application ending does not wait for a dialog nobody will answer.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &waiter,
                         [&waiter] { waiter.giveUp(quittingError); });
        co_await qCoro(&waiter, &ResponseWaiter::answered);
    }
    // Both paths are unsubscribed before `waiter`, a local of this coroutine, is destroyed.
    unsubscribe(bus, expected, &waiter);
    if (handle != expected)
        unsubscribe(bus, handle, &waiter);
    if (!waiter.givenUp.isEmpty()) {
        // Nobody waits for this: it only takes down what the request may still show.
        if (!handle.isEmpty())
            bus.asyncCall(
                QDBusMessage::createMethodCall(portalService, handle, requestInterface, QStringLiteral("Close")));
        // Whole seconds for the message: userAnswer gives "gave no answer within 120 s."
        const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
        co_return fail(
            dbusError(waiter.givenUp,
                      waiter.givenUp == noAnswerError
                          ? QStringLiteral("%1.%2 gave no answer within %3 s.").arg(interface, method).arg(seconds)
                          : QStringLiteral("The application is quitting.")));
    }
    co_return waiter.response;
}

} // namespace tessaloom::portal

#include "PortalRequest.moc"
