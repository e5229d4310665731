// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/ScreenCastSession.h"

#include "platform/ScreenError.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <unistd.h>

namespace tessaloom::portal {

namespace {

const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

const QString createSessionMethod = QStringLiteral("CreateSession");
const QString selectSourcesMethod = QStringLiteral("SelectSources");
const QString startMethod = QStringLiteral("Start");
const QString openRemoteMethod = QStringLiteral("OpenPipeWireRemote");
const QString closedSignal = QStringLiteral("Closed");
const QString sessionHandleKey = QStringLiteral("session_handle");
const QString streamsKey = QStringLiteral("streams");
const QString restoreTokenKey = QStringLiteral("restore_token");

enum class Step { create, select, start };

QString describe(Step step)
{
    switch (step) {
    case Step::create:
        return QStringLiteral("open a session");
    case Step::select:
        return QStringLiteral("select what to share");
    case Step::start:
        break;
    }
    return QStringLiteral("start sharing");
}

Error noSessionError()
{
    return screenError(ScreenErrorCode::unavailable,
                       QStringLiteral("The desktop's screen sharing service opened no session."));
}

Error nothingSharedError()
{
    return screenError(ScreenErrorCode::consentDenied,
                       QStringLiteral("Nothing was chosen to share. No screen was captured."));
}

QVariantMap withRestoreToken(QVariantMap options, const QString &token)
{
    options.insert(restoreTokenKey, token);
    return options;
}

// The PipeWire connection in OpenPipeWireRemote's reply, as a descriptor of our own
// (the reply's object closes its copy).
Result<FileDescriptor> remoteFrom(const Result<QVariantList> &replied)
{
    const QString missing = QStringLiteral("The desktop's screen sharing service gave no PipeWire connection.");
    if (!replied)
        return fail(screenError(ScreenErrorCode::unavailable, missing, replied.error()));
    const auto descriptor =
        replied->isEmpty() ? QDBusUnixFileDescriptor() : replied->first().value<QDBusUnixFileDescriptor>();
    // Duplicates the descriptor to one numbered 3 or above, with close-on-exec set, so the
    // returned FileDescriptor owns a copy that stays valid after the reply's object closes its
    // own, and never takes the place of standard input, output or error.
    const int fd = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    if (fd < 0)
        return fail(screenError(ScreenErrorCode::unavailable, missing));
    return FileDescriptor(fd);
}

// The portal's answer to a request that may have shown the user a dialog.
Result<QVariantMap> judge(const Result<PortalResponse> &response, Step step)
{
    // Names the failed step in the messages below, for example "The desktop's screen sharing
    // service refused to select what to share."
    const QString what = describe(step);
    if (!response)
        return fail(screenError(ScreenErrorCode::unavailable,
                                QStringLiteral("The desktop's screen sharing service did not answer (%1).").arg(what),
                                response.error()));
    // Only a success yields results; a user's cancel becomes consentDenied with advice to retry,
    // and any other response falls through to captureFailed.
    switch (response->outcome) {
    case PortalOutcome::success:
        return response->results;
    case PortalOutcome::cancelled:
        return fail(
            screenError(ScreenErrorCode::consentDenied,
                        QStringLiteral("Screen capture was not allowed. Allow Tessaloom in the desktop's screen "
                                       "sharing dialog, then retry.")));
    case PortalOutcome::failed:
        break;
    }
    return fail(screenError(ScreenErrorCode::captureFailed,
                            QStringLiteral("The desktop's screen sharing service refused to %1.").arg(what)));
}

// The "streams" result of Start: a(ua{sv}).
std::vector<CastStream> readStreams(const QVariant &value)
{
    std::vector<CastStream> streams;
    // A missing or wrongly typed "streams" entry gives an empty list, which start() then reports
    // as nothing shared.
    if (!value.canConvert<QDBusArgument>())
        return streams;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        CastStream stream;
        QVariantMap properties;
        argument.beginStructure();
        // Each array element is a structure of the PipeWire node id and a property map.
        argument >> stream.nodeId >> properties;
        argument.endStructure();
        // Reads a property stored as a structure of two integers, as "position" and "size" are; a
        // property that is absent or not a structure gives nullopt and the stream keeps its
        // default.
        const auto pair = [&](const QString &key) -> std::optional<std::pair<int, int>> {
            const QVariant entry = properties.value(key);
            if (!entry.canConvert<QDBusArgument>())
                return std::nullopt;
            int first = 0;
            int second = 0;
            const QDBusArgument inner = entry.value<QDBusArgument>();
            inner.beginStructure();
            inner >> first >> second;
            inner.endStructure();
            return std::pair{first, second};
        };
        if (const auto position = pair(QStringLiteral("position")))
            stream.position = QPoint(position->first, position->second);
        if (const auto size = pair(QStringLiteral("size")))
            stream.size = QSize(size->first, size->second);
        // A stream without "source_type" counts as a monitor (1).
        stream.sourceType = properties.value(QStringLiteral("source_type"), 1u).toUInt();
        stream.id = properties.value(QStringLiteral("id")).toString();
        stream.mappingId = properties.value(QStringLiteral("mapping_id")).toString();
        streams.push_back(stream);
    }
    argument.endArray();
    return streams;
}

// Each session asks for a fresh handle token from nextToken().
QVariantMap createOptions() { return {{QStringLiteral("session_handle_token"), nextToken()}}; }

// SelectSources' options but the restore token: the cursor mode asked for where the
// portal offers it, the session kept until revoked (persist mode 2) or not at all.
QVariantMap selectOptions(const ScreenCastSession::Options &options, uint cursorModes)
{
    // Tries the requested mode first, then falls back. Example: showsCursor is true but the portal
    // offers only mode 1, so 1 & 2 is 0 and cursor becomes 1 (hidden). If the portal offers
    // neither, cursor is 0 and no cursor_mode is sent, leaving the portal's default.
    uint cursor = options.showsCursor ? ScreenCastSession::cursorEmbedded : ScreenCastSession::cursorHidden;
    if (!(cursorModes & cursor))
        cursor = cursorModes & ScreenCastSession::cursorHidden     ? ScreenCastSession::cursorHidden
                 : cursorModes & ScreenCastSession::cursorEmbedded ? ScreenCastSession::cursorEmbedded
                                                                   : 0;
    QVariantMap select{{QStringLiteral("types"), options.sourceTypes},
                       {QStringLiteral("multiple"), options.multiple},
                       {QStringLiteral("persist_mode"), options.persists ? 2u : 0u}};
    if (cursor)
        select.insert(QStringLiteral("cursor_mode"), cursor);
    return select;
}

uint readProperty(QDBusConnection bus, const QString &name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Properties.Get takes the interface name, then the property name.
    message.setArguments({screenCastInterface, name});
    // A property read answers at once; it never shows the user anything.
    const QDBusMessage reply = bus.call(message, QDBus::Block, 2000);
    // An error reply or an empty one counts as nothing offered, so both public readers return 0
    // here.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    // Get returns the value wrapped in a D-Bus variant, which must be unwrapped before converting.
    return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

} // namespace

ScreenCastSession::ScreenCastSession(QDBusConnection bus) : bus_(std::move(bus)) {}

ScreenCastSession::~ScreenCastSession()
{
    // No Close is sent for a session that was never started or that the portal already ended.
    if (!isOpen())
        return;
    // Nobody waits for the answer: the portal ends the session and its streams.
    QDBusMessage message =
        QDBusMessage::createMethodCall(portalService, handle_, sessionInterface, QStringLiteral("Close"));
    bus_.asyncCall(message);
}

void ScreenCastSession::onClosed(const QVariantMap &)
{
    // Emits closed() at most once, however often the Closed signal arrives.
    if (closed_)
        return;
    closed_ = true;
    Q_EMIT closed();
}

void ScreenCastSession::nameStream(quint32 nodeId, const QString &displayName)
{
    // Renames every stream with that node id; an unknown id changes nothing.
    for (CastStream &stream : streams_)
        if (stream.nodeId == nodeId)
            stream.mappingId = displayName;
}

uint ScreenCastSession::availableSourceTypes(QDBusConnection bus)
{
    return readProperty(std::move(bus), QStringLiteral("AvailableSourceTypes"));
}

uint ScreenCastSession::availableCursorModes(QDBusConnection bus)
{
    return readProperty(std::move(bus), QStringLiteral("AvailableCursorModes"));
}

QCoro::Task<Result<void>> ScreenCastSession::start(Options options)
{
    // (Each request is awaited into a variable apart: GCC 12 cannot compile a co_await
    // inside CO_TRY, nor a string literal's temporary in an awaited call.)
    const QVariantList noArguments;
    const QVariantMap create = createOptions();
    auto created = co_await requestPortal(bus_, screenCastInterface, createSessionMethod, noArguments, create);
    const QVariantMap createdResults = CO_TRY(judge(created, Step::create));
    const QString handle = createdResults.value(sessionHandleKey).toString();
    // Without a handle there is no session to watch or close, so the call fails before any state
    // is set.
    if (handle.isEmpty())
        co_return fail(noSessionError());
    // Storing the handle makes isOpen() true from here on, so the destructor closes the session
    // even if selecting or starting fails below.
    handle_ = handle;
    bus_.connect(portalService, handle_, sessionInterface, closedSignal, this, SLOT(onClosed(QVariantMap)));

    // Reads the offered cursor modes synchronously, so selectOptions() can pick one the portal
    // accepts.
    const QVariantMap select = selectOptions(options, availableCursorModes(bus_));
    const QVariantList onSession{QVariant::fromValue(QDBusObjectPath(handle))};
    // Starts as a failure so that, when no restore token was given, the plain SelectSources call
    // below runs.
    Result<PortalResponse> selected = fail(Error());
    if (!options.restoreToken.isEmpty()) {
        const QVariantMap restoring = withRestoreToken(select, options.restoreToken);
        selected = co_await requestPortal(bus_, screenCastInterface, selectSourcesMethod, onSession, restoring);
    }
    // A token the portal rejects outright (not one it merely forgot) costs the user
    // one more dialog, never the capture.
    if (options.restoreToken.isEmpty() || !selected)
        selected = co_await requestPortal(bus_, screenCastInterface, selectSourcesMethod, onSession, select);
    // A dialog's refusal or failure here ends start() with that error; the session stays open
    // until destruction.
    CO_TRY(judge(selected, Step::select));

    // Start takes the session and a parent window identifier, left empty here.
    const QVariantList startArguments{QVariant::fromValue(QDBusObjectPath(handle)), QString()};
    const QVariantMap noOptions;
    // Starting is where the desktop shows its dialog, unless a restore token holds.
    auto started =
        co_await requestPortal(bus_, screenCastInterface, startMethod, startArguments, noOptions, userAnswer);
    const QVariantMap startedResults = CO_TRY(judge(started, Step::start));
    // Streams and the new restore token are kept even when the list turns out empty.
    streams_ = readStreams(startedResults.value(streamsKey));
    restoreToken_ = startedResults.value(restoreTokenKey).toString();
    // A successful Start that shares no stream is treated as the user's refusal.
    if (streams_.empty())
        co_return fail(nothingSharedError());
    co_return Result<void>();
}

QCoro::Task<Result<FileDescriptor>> ScreenCastSession::openPipeWireRemote()
{
    // OpenPipeWireRemote takes the session and an options map, empty here; it shows no dialog, so
    // callPortal is used rather than a Response-waiting request.
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(handle_)), QVariantMap()};
    auto replied = co_await callPortal(bus_, screenCastInterface, openRemoteMethod, arguments);
    co_return remoteFrom(replied);
}

} // namespace tessaloom::portal
