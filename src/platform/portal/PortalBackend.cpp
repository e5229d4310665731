// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalBackend.h"

#include "platform/portal/CastDisplays.h"
#include "platform/portal/CastFeed.h"
#include "platform/portal/CastMatch.h"
#include "platform/portal/PipeWireStream.h"
#include "platform/portal/PortalFrameStream.h"
#include "platform/portal/PortalRequest.h"
#include "platform/portal/PortalScreenshot.h"
#include "platform/portal/ScreenCastSession.h"

#include <QCoro/QCoroTimer>
#include <QDBusConnectionInterface>
#include <QPointer>
#include <QLoggingCategory>

namespace tessaloom::portal {

namespace {

Q_LOGGING_CATEGORY(portalLog, "tessaloom.portal")

// The desktop's screenshot, cut to `display`, one of `displays`, as the first frame of
// a stream whose cast has sent nothing after a short wait; the cast's pictures follow
// when the screen changes. Runs on its own after startStream(), holding nothing of the
// backend.
QCoro::Task<> fillFirstFrame(QDBusConnection bus, std::shared_ptr<PortalStreamShared> shared,
                             std::vector<DisplayInfo> displays, DisplayInfo display)
{
    co_await QCoro::sleepFor(PortalBackend::quietCastWait);
    if (PortalFrameStream::hasDelivered(*shared))
        co_return;
    auto shot = co_await takeScreenshot(bus);
    if (!shot)
        co_return;
    const QImage picture = cutDisplay(*shot, displays, display);
    if (!picture.isNull())
        PortalFrameStream::offerFirstFrame(*shared, picture);
}

} // namespace

PortalBackend::PortalBackend(QDBusConnection bus, std::shared_ptr<QSettings> settings, uint cursorModes)
    : bus_(std::move(bus)), cursorModes_(cursorModes), consent_(settings), sessions_(bus_, consent_, settings)
{}

PortalBackend::~PortalBackend() = default;

Result<std::unique_ptr<PortalBackend>> PortalBackend::create(std::shared_ptr<QSettings> settings)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return fail(screenError(ScreenErrorCode::unavailable, QStringLiteral("The session bus cannot be reached.")));
    if (!bus.interface()->isServiceRegistered(portalService).value())
        return fail(screenError(ScreenErrorCode::unavailable,
                                QStringLiteral("This desktop offers no screen sharing (xdg-desktop-portal is not "
                                               "running)."),
                                Error(portalErrorDomain, 1, portalService + QStringLiteral(" is not on the bus."))));
    if (!(ScreenCastSession::availableSourceTypes(bus) & ScreenCastSession::monitorSource))
        return fail(screenError(ScreenErrorCode::unavailable,
                                QStringLiteral("This desktop offers no screen sharing of displays (its portal has no "
                                               "ScreenCast backend for them)."),
                                Error(portalErrorDomain, 2, QStringLiteral("No monitor source type."))));
    auto backend = std::unique_ptr<PortalBackend>(
        new PortalBackend(bus, std::move(settings), ScreenCastSession::availableCursorModes(bus)));
    backend->offersScreenshots_ = offersScreenshots(bus);
    backend->sourceTypes_ = ScreenCastSession::availableSourceTypes(bus);
    return backend;
}

ScreenCapabilities PortalBackend::capabilities() const
{
    ScreenCapabilities can;
    can.listsDisplays = true;
    can.needsConsent = true;
    can.drawsPointerInStream = cursorModes_ & ScreenCastSession::cursorEmbedded;
    // Windows are chosen in the desktop's dialog; where it has none, capture() says so.
    can.picksWindows = true;
    can.choosesScreensAgain = true;
    return can;
}

bool PortalBackend::screenshotFirst() const { return !hasGui() && offersScreenshots_ && sessions_.castsOnlyChanges(); }

QCoro::Task<Result<void>> PortalBackend::ensureAccess(AccessPrompt prompt)
{
    if (sessions_.session())
        co_return Result<void>();
    // A kept answer starts a session without asking, unless the desktop forgot it.
    if (consent_.isRemembered()) {
        // The picture a command-line run is about to ask for needs no session: it is
        // asked for now, beside the session's start, and the capture that follows takes
        // it. Not where the session could not be restored: a picture from before the
        // user's answer is not taken.
        if (screenshotFirst() && !earlyScreenshot_)
            earlyScreenshot_.emplace(takeScreenshot(bus_));
        auto restored = co_await openCaptureSession(false);
        if (restored)
            co_return restored;
        earlyScreenshot_.reset();
        // A desktop that forgot the answer has asked the user already: a refusal is
        // the answer, not a reason to ask again.
        if (prompt == AccessPrompt::remembered || hasScreenCode(restored.error(), ScreenErrorCode::consentDenied))
            co_return restored;
    } else if (prompt == AccessPrompt::remembered) {
        co_return fail(CastConsent::notAllowedYet());
    }
    // The desktop's dialog.
    co_return co_await openCaptureSession(false);
}

QCoro::Task<Result<void>> PortalBackend::chooseScreensAgain()
{
    consent_.forget();
    sessions_.close();
    co_return co_await openCaptureSession(false);
}

QCoro::Task<Result<void>> PortalBackend::openCaptureSession(bool showsCursor)
{
    auto opened = co_await sessions_.open(showsCursor);
    const bool started = CO_TRY(std::move(opened));
    if (!started)
        co_return Result<void>();
    co_await identifyStreams(*sessions_.session(), sessions_.feeds());
    // The session may have ended while its pictures were looked at.
    if (!sessions_.session())
        co_return fail(castStoppedError(Error()));
    sessions_.keepOpen();
    co_return Result<void>();
}

QCoro::Task<> PortalBackend::identifyStreams(ScreenCastSession &watched,
                                             std::map<quint32, std::unique_ptr<CastFeed>> &feeds)
{
    // The captures' session may be closed while this waits.
    const QPointer<ScreenCastSession> session(&watched);
    if (!offersScreenshots_ || !hasGui())
        co_return;
    const Result<std::vector<DisplayInfo>> all = desktopDisplays(sessions_.session());
    if (!all)
        co_return;
    std::vector<DisplayInfo> unsure;
    std::vector<quint32> known;
    for (const DisplayInfo &display : *all) {
        const StreamMatch match = castStreamFor(session->streams(), *all, display);
        if (match.outcome == StreamMatch::Outcome::cannotTell)
            unsure.push_back(display);
        else if (match.outcome == StreamMatch::Outcome::shown)
            known.push_back(match.nodeId);
    }
    if (unsure.empty())
        co_return;
    std::map<quint32, QImage> frames;
    const std::vector<CastStream> streams = session->streams();
    for (const CastStream &stream : streams) {
        if (std::find(known.begin(), known.end(), stream.nodeId) != known.end())
            continue;
        if (!feeds.count(stream.nodeId)) {
            auto remote = co_await session->openPipeWireRemote();
            if (!session || !session->isOpen())
                co_return;
            if (!remote)
                continue;
            auto feed = CastFeed::start(*remote, stream.nodeId);
            if (!feed)
                continue;
            feeds[stream.nodeId] = std::move(*feed);
        }
        auto pictured = co_await feeds[stream.nodeId]->picture(frameTimeout);
        if (!session || !session->isOpen())
            co_return;
        if (pictured)
            frames[stream.nodeId] = *pictured;
    }
    if (frames.empty())
        co_return;
    auto shot = co_await takeScreenshot(bus_);
    if (!shot || !session)
        co_return;
    for (const auto &[node, frame] : frames)
        if (const auto name = displayPictured(frame, *shot, *all, unsure)) {
            qCInfo(portalLog) << "the shared stream" << node << "shows" << *name;
            session->nameStream(node, *name);
        }
}

Result<std::vector<DisplayInfo>> PortalBackend::displays() { return sharedDisplays(sessions_.session()); }

Result<std::vector<WindowInfo>> PortalBackend::windows()
{
    return fail(screenError(ScreenErrorCode::notSupported,
                            QStringLiteral("Wayland does not let applications list the windows of others.")));
}

QCoro::Task<Result<std::optional<QImage>>> PortalBackend::captureChosenWindow(bool withPointer)
{
    if (!(sourceTypes_ & ScreenCastSession::windowSource)) {
        if (offersScreenshots_)
            co_return co_await pickWithScreenshotDialog();
        co_return fail(screenError(ScreenErrorCode::notSupported,
                                   QStringLiteral("This desktop offers no window capture: its screen sharing service "
                                                  "shares whole displays only. Capture the display or a region.")));
    }
    // A session of its own for the one picture, forgotten afterwards: the window the
    // user picks now says nothing about the next one.
    ScreenCastSession session(bus_);
    ScreenCastSession::Options options;
    options.sourceTypes = ScreenCastSession::windowSource;
    options.multiple = false;
    options.persists = false;
    options.showsCursor = withPointer && (cursorModes_ & ScreenCastSession::cursorEmbedded);
    auto started = co_await session.start(options);
    if (!started && hasScreenCode(started.error(), ScreenErrorCode::consentDenied))
        co_return std::optional<QImage>();
    CO_TRY(std::move(started));
    if (session.streams().empty())
        co_return std::optional<QImage>();
    const quint32 node = session.streams().front().nodeId;
    auto remote = co_await session.openPipeWireRemote();
    const FileDescriptor connection = CO_TRY(std::move(remote));
    const std::unique_ptr<CastFeed> feed = CO_TRY(CastFeed::start(connection, node));
    auto pictured = co_await feed->picture(frameTimeout);
    const QImage frame = CO_TRY(std::move(pictured));
    co_return std::optional<QImage>(frame);
}

QCoro::Task<Result<std::optional<QImage>>> PortalBackend::pickWithScreenshotDialog()
{
    auto shot = co_await takeScreenshot(bus_, true);
    if (shot)
        co_return std::optional<QImage>(std::move(*shot));
    // The user closed the dialog: nothing to show.
    if (hasScreenCode(shot.error(), ScreenErrorCode::consentDenied)) {
        qCInfo(portalLog) << shot.error().description;
        co_return std::optional<QImage>();
    }
    co_return fail(std::move(shot.error()));
}

QCoro::Task<Result<std::optional<QImage>>> PortalBackend::capture(CaptureRequest request)
{
    if (request.target == CaptureRequest::Target::userChoice && request.mode == CaptureMode::window)
        co_return co_await captureChosenWindow(request.withPointer);
    if (request.target != CaptureRequest::Target::displayArea)
        co_return fail(screenError(ScreenErrorCode::notSupported,
                                   QStringLiteral("The desktop's screen sharing service captures displays only.")));
    auto captured = co_await captureArea(request);
    // Whatever broke (PipeWire or the portal went away, the cast ended, an answer never
    // came), the next capture starts a session of its own instead of reusing this one.
    if (!captured)
        sessions_.close();
    co_return captured;
}

QCoro::Task<Result<std::optional<QImage>>> PortalBackend::captureArea(CaptureRequest request)
{
    // A command-line run takes one picture, and a new cast of a still screen on this
    // desktop sends nothing: the desktop's screenshot is asked for at once, beside the
    // session (which says whether the user allows it and which display it is), and
    // stands where it can be told to be of the display.
    std::optional<QCoro::Task<Result<QImage>>> early = std::move(earlyScreenshot_);
    earlyScreenshot_.reset();
    if (!early && screenshotFirst())
        early.emplace(takeScreenshot(bus_));
    auto opened = co_await openCaptureSession(request.withPointer);
    CO_TRY(std::move(opened));
    const DisplayInfo target = CO_TRY(displayById(sessions_.session(), request.displayId));
    const quint32 node = CO_TRY(streamShowing(*sessions_.session(), target));
    if (early) {
        auto shot = co_await *early;
        const std::vector<DisplayInfo> all = CO_TRY(desktopDisplays(sessions_.session()));
        const QImage part = shot ? cutDisplay(*shot, all, target) : QImage();
        if (!part.isNull())
            co_return cutRequested(part, target, request.pixelRect);
    }
    if (request.changedAt && offersScreenshots_) {
        // Our windows have just left the screen, and the cast's newest frame may still
        // show them (a busy desktop delivers frames late: a region overlay with its
        // selection was seen in the capture). The desktop's screenshot is taken after
        // the desktop has dealt with our windows going, so it stands in; should it
        // fail, the cast still answers.
        auto shot = co_await takeScreenshot(bus_);
        if (shot) {
            const std::vector<DisplayInfo> all = CO_TRY(desktopDisplays(sessions_.session()));
            const QImage part = cutDisplay(*shot, all, target);
            if (!part.isNull())
                co_return cutRequested(part, target, request.pixelRect);
        }
    }
    auto connected = co_await sessions_.connectFeed(node);
    CO_TRY(std::move(connected));
    std::chrono::milliseconds wait = quietCastWait;
    if (!offersScreenshots_)
        wait = frameTimeout;
    else if (sessions_.castsOnlyChanges())
        wait = std::chrono::milliseconds(0);
    CastFeed *feed = sessions_.feed(node);
    if (!feed)
        co_return fail(castStoppedError(Error()));
    auto pictured = co_await feed->picture(wait);
    sessions_.keepOpen();
    if (!pictured && offersScreenshots_ && hasScreenCode(pictured.error(), ScreenErrorCode::captureFailed)) {
        // A compositor that casts only what changed may send a new stream of a still
        // screen nothing at all; the Screenshot portal's picture of the desktop
        // stands in, cut to the display.
        sessions_.noteCastsOnlyChanges();
        auto shot = co_await takeScreenshot(bus_);
        const QImage desktop = CO_TRY(std::move(shot));
        const std::vector<DisplayInfo> all = CO_TRY(desktopDisplays(sessions_.session()));
        const QImage part = cutDisplay(desktop, all, target);
        if (!part.isNull()) {
            pictured = part;
            // It stands for the screen until the screen changes, which the cast reports.
            if (CastFeed *stillThere = sessions_.feed(node))
                stillThere->offer(part);
        } else if (CastFeed *stillThere = sessions_.feed(node)) {
            // A picture of a layout unknown here (no GUI to tell the outputs): only the
            // cast can say what the display shows.
            pictured = co_await stillThere->picture(frameTimeout);
        }
    }
    const QImage frame = CO_TRY(std::move(pictured));
    co_return cutRequested(frame, target, request.pixelRect);
}

Result<std::optional<QImage>> PortalBackend::cutRequested(const QImage &frame, const DisplayInfo &target,
                                                          const QRect &rect)
{
    // The cast's frame may be larger or smaller than Qt's idea of the display (a scale
    // the compositor applies itself); the rectangle is cut to the same proportion.
    const double sx = double(frame.width()) / std::max(1, target.pixelGeometry.width());
    const double sy = double(frame.height()) / std::max(1, target.pixelGeometry.height());
    const QRect cut = QRect(QPoint(qRound(rect.x() * sx), qRound(rect.y() * sy)),
                            QSize(qRound(rect.width() * sx), qRound(rect.height() * sy)))
                          .intersected(frame.rect());
    if (cut.isEmpty())
        return fail(screenError(ScreenErrorCode::captureFailed, QStringLiteral("The area lies outside the display.")));
    return std::optional<QImage>(cut == frame.rect() ? frame : frame.copy(cut));
}

QCoro::Task<Result<FrameStream>> PortalBackend::startStream(FrameStreamRequest request, QThread *deliveryThread,
                                                            FrameStreamCallbacks callbacks)
{
    const DisplayInfo target = CO_TRY(displayById(sessions_.session(), request.displayId));
    const bool showsCursor = request.showsCursor && (cursorModes_ & ScreenCastSession::cursorEmbedded);
    // A session of its own, so the compositor ending it ends this recording only; the
    // captures' session, if any, is closed, so one cast runs at a time.
    sessions_.close();
    CO_TRY(PipeWireStream::reachable());
    auto session = std::make_unique<ScreenCastSession>(bus_);
    auto started = co_await consent_.startDisplays(*session, showsCursor);
    CO_TRY(std::move(started));
    {
        std::map<quint32, std::unique_ptr<CastFeed>> looked;
        co_await identifyStreams(*session, looked);
    }
    if (!session->isOpen())
        co_return fail(castStoppedError(Error()));
    const quint32 node = CO_TRY(streamShowing(*session, target));
    auto remote = co_await session->openPipeWireRemote();
    const FileDescriptor connection = CO_TRY(std::move(remote));
    std::unique_ptr<PortalFrameStream> source = CO_TRY(
        PortalFrameStream::start(std::move(session), connection, node, request, deliveryThread, std::move(callbacks)));
    // Not awaited: the stream runs meanwhile, and the recording's clock with it.
    if (offersScreenshots_)
        if (auto all = desktopDisplays(sessions_.session()))
            fillFirstFrame(bus_, source->shared(), std::move(*all), target);
    co_return FrameStream(std::move(source));
}

} // namespace tessaloom::portal
