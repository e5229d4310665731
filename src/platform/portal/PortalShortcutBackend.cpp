// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalShortcutBackend.h"

#include "platform/portal/PortalRequest.h"

#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace tessaloom::portal {
namespace {

Q_LOGGING_CATEGORY(portalShortcutLog, "tessaloom.shortcuts.portal")

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString portalDomain = QStringLiteral("Portal");

// One entry of the portal's a(sa{sv}) lists of shortcuts.
struct PortalShortcut {
    QString name;
    QVariantMap properties;
};

// Written as a structure of name then properties. The order must match the a(sa{sv}) signature the
// portal expects.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.name << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.name >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace tessaloom::portal

// Declared outside the namespace so that qdbus_cast and qDBusRegisterMetaType can name the type.
Q_DECLARE_METATYPE(tessaloom::portal::PortalShortcut)

namespace tessaloom::portal {
namespace {

using PortalShortcutList = QList<PortalShortcut>;

// Only the names are kept; the properties the portal returns are ignored.
QStringList namesIn(const QVariant &value)
{
    QStringList names;
    for (const PortalShortcut &shortcut : qdbus_cast<PortalShortcutList>(value))
        names.append(shortcut.name);
    return names;
}

// The session handle is accepted whether the portal sends it as an object path or as a plain
// string.
QString pathIn(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

// A Properties.Get of the interface's version, bounded at 10 s. Any error reply means the portal
// is not offered, and it is logged.
QCoro::Task<bool> PortalShortcutBackend::offered()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    // The portal may be started by this very call, which takes a moment.
    const auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(get, 10000));
    // A call that has already finished will not emit `finished` again. Waiting on it then would
    // never resume, so the wait happens only while the call is pending.
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    if (watcher->isError())
        qCInfo(portalShortcutLog) << "no GlobalShortcuts portal:" << watcher->error().message();
    co_return !watcher->isError();
}

// Only digits, letters and F1 to F35 get a name; any other key gives an empty string, and its
// binding is sent without a preferred trigger. Modifiers come in a fixed order: Ctrl+Shift+F5
// gives "CTRL+SHIFT+F5".
QString PortalShortcutBackend::preferredTrigger(QKeyCombination keys)
{
    const int key = int(keys.key());
    QString name;
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        name = QChar(key);
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        name = QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    if (name.isEmpty())
        return {};
    QStringList parts;
    const Qt::KeyboardModifiers modifiers = keys.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        parts.append(QStringLiteral("CTRL"));
    if (modifiers & Qt::AltModifier)
        parts.append(QStringLiteral("ALT"));
    if (modifiers & Qt::ShiftModifier)
        parts.append(QStringLiteral("SHIFT"));
    if (modifiers & Qt::MetaModifier)
        parts.append(QStringLiteral("LOGO"));
    parts.append(name);
    return parts.join(QLatin1Char('+'));
}

PortalShortcutBackend::PortalShortcutBackend(QObject *parent) : ShortcutBackend(parent)
{
    // Both types are registered before anything is marshalled, or the lists could not be written
    // or read.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcutList>();
    // The slot's argument types are looked up by name, which works only once they are
    // registered; before the first reply that carried an object path, it is not.
    qRegisterMetaType<QDBusObjectPath>();
    if (!QDBusConnection::sessionBus().connect(portalService, portalPath, shortcutsInterface,
                                               QStringLiteral("Activated"), this,
                                               SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap))))
        qCWarning(portalShortcutLog) << "cannot listen to the portal's Activated signal";
}

PortalShortcutBackend::~PortalShortcutBackend()
{
    // Sent without waiting for a reply, since the object is going away.
    if (!session_.isEmpty())
        QDBusConnection::sessionBus().send(
            QDBusMessage::createMethodCall(portalService, session_, sessionInterface, QStringLiteral("Close")));
}

void PortalShortcutBackend::bind(const std::vector<Binding> &bindings)
{
    // Each bind takes a new generation. Callbacks of an older bind see a different generation_ and
    // stop, so only the latest bind goes on to emit bound() or refused().
    const std::uint64_t generation = ++generation_;
    bindings_ = bindings;
    closeSession([this, generation] {
        if (generation != generation_)
            return;
        // With no bindings, no session is made, and bound() follows right after the old session is
        // closed.
        if (bindings_.empty())
            emit bound();
        else
            createSession(generation);
    });
}

void PortalShortcutBackend::closeSession(std::function<void()> then)
{
    if (session_.isEmpty()) {
        // Settled from the event loop in every case, so a caller may connect after bind().
        QTimer::singleShot(0, this, std::move(then));
        return;
    }
    const QDBusMessage close =
        QDBusMessage::createMethodCall(portalService, session_, sessionInterface, QStringLiteral("Close"));
    // Watching stops and session_ is cleared before the Close goes out. The session's own Closed
    // signal then reaches neither onSessionClosed nor a rebind.
    watchSession(false);
    session_.clear();
    // The next session has the same token, so it may be made only once this one is gone.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(close), this);
    // `then` runs whether the Close succeeded or failed.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then();
    });
}

QVariant PortalShortcutBackend::shortcutList() const
{
    PortalShortcutList list;
    for (const Binding &binding : bindings_) {
        // Each shortcut always carries its description. It gets a preferred_trigger only when
        // preferredTrigger can name its keys.
        QVariantMap properties{{QStringLiteral("description"), binding.description}};
        if (const QString trigger = preferredTrigger(binding.keys); !trigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        list.append({binding.name, properties});
    }
    return QVariant::fromValue(list);
}

void PortalShortcutBackend::request(std::uint64_t generation, const QString &method, QVariantList arguments,
                                    QVariantMap options, Continuation then)
{
    QPointer guard(this);
    // The answer is dropped if the backend is gone or a newer bind has started. A failed call
    // becomes an Answer with code 2 (failed) and the error's text.
    auto answered = [this, guard, generation, method, then = std::move(then)](const Result<PortalResponse> &response) {
        if (!guard || generation != generation_)
            return;
        if (!response) {
            qCWarning(portalShortcutLog) << method << "failed:" << response.error().description;
            return then(Answer{uint(PortalOutcome::failed), {}, response.error().description});
        }
        then(Answer{uint(response->outcome), response->results, {}});
    };
    // Binding may show the desktop's dialog; the rest answers at once.
    const std::chrono::milliseconds bound =
        method == QStringLiteral("BindShortcuts") ? std::chrono::milliseconds(userAnswer) : quickAnswer;
    QCoro::connect(requestPortal(QDBusConnection::sessionBus(), shortcutsInterface, method, std::move(arguments),
                                 std::move(options), bound),
                   this, std::move(answered));
}

void PortalShortcutBackend::createSession(std::uint64_t generation)
{
    // The session is made with the fixed sessionToken and the shortcuts. It counts only when the
    // answer is code 0 and names a session handle; otherwise every binding fails.
    request(generation, QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), sessionToken}, {QStringLiteral("shortcuts"), shortcutList()}},
            [this, generation](const Answer &answer) {
                const QString session = pathIn(answer.results.value(QStringLiteral("session_handle")));
                if (answer.code != 0 || session.isEmpty())
                    return failAll(generation, answer);
                session_ = session;
                watchSession(true);
                // Listing first shows whether the desktop already knows every shortcut. Only a
                // missing one leads to BindShortcuts, which may show a dialog.
                listShortcuts(generation, false);
            });
}

void PortalShortcutBackend::listShortcuts(std::uint64_t generation, bool afterBinding)
{
    request(generation, QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(session_))}, {},
            [this, generation, afterBinding](const Answer &answer) {
                const QStringList listed = namesIn(answer.results.value(QStringLiteral("shortcuts")));
                const bool complete = std::ranges::all_of(
                    bindings_, [&](const Binding &binding) { return listed.contains(binding.name); });
                // After a bind, the list is taken as final, even if incomplete or failed. This
                // keeps list and bind from calling each other without end.
                if (afterBinding || (answer.code == 0 && complete))
                    settle(generation, listed);
                else
                    bindShortcuts(generation);
            });
}

void PortalShortcutBackend::bindShortcuts(std::uint64_t generation)
{
    request(
        generation, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(session_)), shortcutList(), QString()}, {},
        [this, generation](const Answer &answer) {
            if (answer.code != 0)
                return failAll(generation, answer);
            const QStringList bound = namesIn(answer.results.value(QStringLiteral("shortcuts")));
            // If the bind's own answer lacks a name, the portal is asked once more with
            // ListShortcuts before anything is refused.
            if (std::ranges::all_of(bindings_, [&](const Binding &binding) { return bound.contains(binding.name); }))
                settle(generation, bound);
            else
                listShortcuts(generation, true);
        });
}

void PortalShortcutBackend::settle(std::uint64_t generation, const QStringList &boundNames)
{
    QPointer guard(this);
    // This loops over a copy, because a receiver of refused() may call bind() and replace
    // bindings_. After each emit it stops if the backend is gone or a newer bind has begun.
    for (const Binding &binding : std::vector(bindings_)) {
        if (boundNames.contains(binding.name))
            continue;
        emit refused(binding.id, Error(portalDomain, 2, QStringLiteral("The desktop did not bind this shortcut.")));
        if (!guard || generation != generation_)
            return;
    }
    emit bound();
}

void PortalShortcutBackend::failAll(std::uint64_t generation, const Answer &answer)
{
    // Code 1 (cancelled) means the user refused. Any other code carries the failure text, or
    // "portal answer N" when there is none: code 2 with no text reads "(portal answer 2)".
    const QString why =
        answer.code == 1
            ? QStringLiteral("The global shortcuts were not allowed.")
            : QStringLiteral("The desktop could not bind the global shortcuts (%1).")
                  .arg(answer.failure.isEmpty() ? QStringLiteral("portal answer %1").arg(answer.code) : answer.failure);
    QPointer guard(this);
    emit unavailable(Error(portalDomain, int(answer.code),
                           why + QStringLiteral(" Shortcuts can be set in the desktop's keyboard settings.")));
    // unavailable() is always emitted, but bound() only while this bind is still the current one.
    if (guard && generation == generation_)
        emit bound();
}

void PortalShortcutBackend::watchSession(bool watch)
{
    auto bus = QDBusConnection::sessionBus();
    const QString closed = QStringLiteral("Closed");
    if (watch)
        bus.connect(portalService, session_, sessionInterface, closed, this, SLOT(onSessionClosed(QDBusMessage)));
    else
        bus.disconnect(portalService, session_, sessionInterface, closed, this, SLOT(onSessionClosed(QDBusMessage)));
}

void PortalShortcutBackend::onSessionClosed(const QDBusMessage &message)
{
    // A Closed signal for any other path, or one that comes after our own Close, is ignored.
    if (session_.isEmpty() || message.path() != session_)
        return;
    watchSession(false);
    session_.clear();
    // sinceRebound_ is invalid until the first rebind. A second closing within 60 s of a rebind
    // gives unavailable() and no further retry, so a desktop that keeps ending the session cannot
    // cause a loop.
    if (sinceRebound_.isValid() && sinceRebound_.elapsed() < 60000) {
        qCWarning(portalShortcutLog) << "the desktop ended the shortcuts' session again";
        emit unavailable(Error(portalDomain, 3,
                               QStringLiteral("The desktop ended Tessaloom's global shortcuts. Shortcuts can be set "
                                              "in the desktop's keyboard settings.")));
        return;
    }
    qCInfo(portalShortcutLog) << "the desktop ended the shortcuts' session; binding them again";
    sinceRebound_.start();
    // session_ is already empty, so this bind's closeSession settles from the event loop and then
    // makes a new session.
    bind(std::vector(bindings_));
}

void PortalShortcutBackend::onActivated(const QDBusObjectPath &session, const QString &shortcut, qulonglong,
                                        const QVariantMap &)
{
    // Activations of other sessions, or of a session already ended, are ignored.
    if (session_.isEmpty() || session.path() != session_)
        return;
    const auto found =
        std::ranges::find_if(bindings_, [&](const Binding &binding) { return binding.name == shortcut; });
    // A name that matches no current binding emits nothing.
    if (found != bindings_.end())
        emit activated(found->id);
}

} // namespace tessaloom::portal
