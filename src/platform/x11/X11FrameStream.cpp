// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11FrameStream.h"

#include "platform/FramePacer.h"
#include "platform/x11/PointerImage.h"
#include "platform/x11/ScreenGrabber.h"
#include "platform/x11/X11Monitors.h"
#include "platform/x11/X11Error.h"
#include "platform/x11/XcbConnection.h"

#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <QCoro/QCoroFuture>
#include <QObject>
#include <QPromise>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <array>
#include <span>

namespace tessaloom::x11 {

namespace {
constexpr int frameRateCeiling = 30;
// Frames the consumer may hold before the worker allocates new images instead of
// reusing old ones.
constexpr size_t imagePool = 4;
} // namespace

// Grabs and delivers the frames of one stream. Created on the thread that starts the
// stream, then moved to the delivery thread, where every member is used from begin()
// on and where it is deleted.
class StreamWorker final : public QObject {
public:
    StreamWorker(std::shared_ptr<FrameDelivery> delivery, std::unique_ptr<XcbConnection> connection, QRect area,
                 bool showsCursor, int framesPerSecond)
        : delivery_(std::move(delivery)), connection_(std::move(connection)), grabber_(*connection_),
          pointer_(*connection_), area_(area), showsCursor_(showsCursor),
          interval_(std::chrono::nanoseconds(1'000'000'000 / framesPerSecond)), pacer_(interval_)
    {
        ready_.start();
    }

    // Finished once begin() has set up what the grabs need, right before the first
    // frame is read (or cancelled, when the worker goes before).
    QFuture<void> ready() { return ready_.future(); }

    ~StreamWorker() override
    {
        // The notifier watches the connection's socket, which closes with it.
        delete notifier_;
    }

    // Sets up change tracking; fails when the screen cannot be read.
    Result<void> prepare()
    {
        TRY(grabber_.checkFormat());
        xcb_connection_t *c = connection_->get();
        if (connection_->hasDamage()) {
            const uint32_t id = xcb_generate_id(c);
            xcb_damage_create(c, id, connection_->root(), XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
            damage_ = ServerResource(c, id, [](xcb_connection_t *cc, uint32_t d) { return xcb_damage_destroy(cc, d); });
        }
        if (showsCursor_ && connection_->hasXfixes())
            xcb_xfixes_select_cursor_input(c, connection_->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        xcb_flush(c);
        if (connection_->isBroken())
            return fail(connection_->lostError());
        return {};
    }

    // Runs on the delivery thread once the worker has moved there.
    void begin()
    {
        // What the first grabs would pay for (shared memory, first touches of pages)
        // is paid here, before the first frame's time is taken, so the first frames
        // are read as promptly as the others and do not stand frozen in the movie.
        // Two images: while the consumer works on one frame the next is read into
        // the other; more are made only when the consumer falls behind.
        for (QImage &image : std::span(pool_).first(2))
            grabber_.prepare(connection_->root(), area_, image);
        notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_->get()), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
        pace_.setSingleShot(true);
        pace_.setTimerType(Qt::PreciseTimer);
        connect(&pace_, &QTimer::timeout, this, [this] { deliver(); });
        if (showsCursor_) {
            // The server tells shape changes but not motion, so the position is polled
            // once per frame interval; that is one small round trip.
            pointerPoll_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval_));
            connect(&pointerPoll_, &QTimer::timeout, this, [this] { pollPointer(); });
            pointerPoll_.start();
            pointer_.update();
        }
        // Without Damage every interval counts as a change.
        if (!damage_) {
            fallbackTick_.setInterval(std::chrono::ceil<std::chrono::milliseconds>(interval_));
            connect(&fallbackTick_, &QTimer::timeout, this, [this] { markDirty(); });
            fallbackTick_.start();
        }
        // Whatever was damaged before now is in the first frame anyway: a round trip
        // brings in those reports, which are then dropped.
        xcb_connection_t *c = connection_->get();
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_queued_event(c)}) {}
        if (damage_)
            xcb_damage_subtract(c, damage_.id(), XCB_NONE, XCB_NONE);
        ready_.finish();
        deliver();
    }

private:
    void markDirty()
    {
        if (pace_.isActive() || ended_)
            return;
        const auto now = std::chrono::steady_clock::now();
        const auto due = pacer_.nextDue().value_or(now);
        pace_.start(due > now ? std::chrono::ceil<std::chrono::milliseconds>(due - now) : std::chrono::milliseconds(0));
    }

    // Reads what the server sent; `queuedOnly` reads just what XCB already holds (events
    // that came in with a reply), which the socket notifier cannot see.
    void readEvents(bool queuedOnly = false)
    {
        bool damaged = false;
        bool changedHere = false;
        xcb_connection_t *c = connection_->get();
        while (XcbPtr<xcb_generic_event_t> event{queuedOnly ? xcb_poll_for_queued_event(c) : xcb_poll_for_event(c)}) {
            const uint8_t type = event->response_type & 0x7f;
            if (damage_ && type == connection_->damageFirstEvent() + XCB_DAMAGE_NOTIFY) {
                const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event.get());
                damaged = true;
                changedHere |=
                    QRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height).intersects(area_);
            } else if (showsCursor_ && type == connection_->xfixesFirstEvent() + XCB_XFIXES_CURSOR_NOTIFY) {
                pointerShapeChanged_ = true;
            }
        }
        if (damaged) {
            // Clearing the damage re-arms the report for the next change.
            xcb_damage_subtract(c, damage_.id(), XCB_NONE, XCB_NONE);
            xcb_flush(c);
        }
        if (changedHere)
            markDirty();
        // Also for reports found in the queue: the socket notifier will not tell of them.
        if (pointerShapeChanged_) {
            pointerShapeChanged_ = false;
            pollPointer(true);
        }
        checkConnection();
    }

    // Position only, unless the server told of a new shape.
    void pollPointer(bool shapeChanged = false)
    {
        const QRect before = pointer_.bounds();
        const bool changed = shapeChanged ? pointer_.update() : pointer_.updatePosition();
        if (changed && (before.intersects(area_) || pointer_.bounds().intersects(area_)))
            markDirty();
        // The pointer query's round trip may have pulled damage reports into XCB's
        // queue, where the socket notifier never sees them; left there, the damage is
        // never cleared, no further report comes and the stream stalls.
        readEvents(true);
    }

    void deliver()
    {
        if (ended_)
            return;
        QImage *target = nullptr;
        for (QImage &image : pool_)
            if (image.isNull() || image.isDetached()) {
                target = &image;
                break;
            }
        QImage spare;
        if (!target)
            target = &spare;
        // Paced by when the read was asked for, stamped with when the pixels had been
        // read: the movie shows the screen as it was then, and a large screen's read
        // takes a good part of an interval.
        const auto requested = std::chrono::steady_clock::now();
        const auto grabbed = grabber_.grab(connection_->root(), area_, *target);
        const auto stamp = pacer_.stamp(requested, std::chrono::steady_clock::now());
        readEvents(true);
        if (!grabbed) {
            if (connection_->isBroken())
                return end(connection_->lostError());
            return end(grabbed.error());
        }
        if (showsCursor_)
            pointer_.drawOnto(*target, area_.topLeft());
        delivery_->deliver(Frame{*target, stamp});
    }

    void checkConnection()
    {
        if (!ended_ && connection_->isBroken())
            end(connection_->lostError());
    }

    // Ends delivery for good and tells the consumer once.
    void end(const Error &error)
    {
        if (ended_)
            return;
        ended_ = true;
        pace_.stop();
        pointerPoll_.stop();
        fallbackTick_.stop();
        if (notifier_)
            notifier_->setEnabled(false);
        delivery_->end(toScreenError(error, X11Context::stream));
    }

    std::shared_ptr<FrameDelivery> delivery_;
    std::unique_ptr<XcbConnection> connection_;
    ScreenGrabber grabber_;
    PointerImage pointer_;
    ServerResource damage_;
    const QRect area_;
    const bool showsCursor_;
    const std::chrono::nanoseconds interval_;
    QSocketNotifier *notifier_ = nullptr;
    QTimer pace_{this};
    QTimer pointerPoll_{this};
    QTimer fallbackTick_{this};
    std::array<QImage, imagePool> pool_;
    bool pointerShapeChanged_ = false;
    FramePacer pacer_;
    bool ended_ = false;
    QPromise<void> ready_;
};

X11FrameStream::X11FrameStream(std::shared_ptr<FrameDelivery> delivery, QPointer<StreamWorker> worker)
    : delivery_(std::move(delivery)), worker_(std::move(worker))
{}

QCoro::Task<Result<FrameStream>> X11FrameStream::start(FrameStreamRequest request, QThread *deliveryThread,
                                                       FrameStreamCallbacks callbacks)
{
    if (!deliveryThread)
        co_return fail(
            x11Error(X11ErrorCode::requestFailed, QStringLiteral("A frame stream needs a delivery thread.")));
    std::unique_ptr<XcbConnection> connection = CO_TRY(XcbConnection::open());
    const std::vector<DisplayInfo> monitors = CO_TRY(readMonitors(*connection));
    const auto display =
        std::find_if(monitors.begin(), monitors.end(), [&](const DisplayInfo &d) { return d.id == request.displayId; });
    if (display == monitors.end())
        co_return fail(
            x11Error(X11ErrorCode::noSuchDisplay, QStringLiteral("The display to record is no longer connected.")));
    // Monitors may reach past the root window after a mode change; grab what exists.
    const QRect area = display->pixelGeometry.intersected(connection->screenRect());
    if (area.isEmpty())
        co_return fail(
            x11Error(X11ErrorCode::noSuchDisplay, QStringLiteral("The display to record lies outside the X screen.")));

    const int framesPerSecond = std::clamp(request.maximumFramesPerSecond, 1, frameRateCeiling);
    auto delivery = std::make_shared<FrameDelivery>(std::move(callbacks));
    auto *worker = new StreamWorker(delivery, std::move(connection), area, request.showsCursor, framesPerSecond);
    if (auto prepared = worker->prepare(); !prepared) {
        delete worker;
        co_return fail(prepared.error());
    }
    QFuture<void> ready = worker->ready();
    worker->moveToThread(deliveryThread);
    // When the delivery thread ends before the stream is dropped, the worker goes with it.
    QObject::connect(deliveryThread, &QThread::finished, worker, &QObject::deleteLater);
    QMetaObject::invokeMethod(
        worker, [worker] { worker->begin(); }, Qt::QueuedConnection);
    FrameStream stream(std::unique_ptr<FrameSource>(new X11FrameStream(std::move(delivery), worker)));
    // The stream counts as started once it is about to read its first frame: setting
    // up the grabs of a large screen can take a good part of a second on a machine
    // where first touches of memory are slow, and a recording timed from before
    // would lose that time at its end.
    co_await ready;
    co_return stream;
}

X11FrameStream::~X11FrameStream() { stop(); }

void X11FrameStream::stop()
{
    delivery_->stop();
    if (worker_) {
        worker_->deleteLater();
        worker_.clear();
    }
}

} // namespace tessaloom::x11
