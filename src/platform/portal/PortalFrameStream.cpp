// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalFrameStream.h"

#include "platform/FrameDelivery.h"
#include "platform/FramePacer.h"
#include "platform/portal/PipeWireStream.h"
#include "platform/portal/ScreenCastSession.h"

#include <QThread>

#include <algorithm>
#include <mutex>

namespace tessaloom::portal {

namespace {
constexpr int frameRateCeiling = 30;
} // namespace

// What the stream, PipeWire's thread and the delivery thread share. The callbacks run
// through `frames`, which keeps stop()'s promise.
struct PortalStreamShared {
    explicit PortalStreamShared(FrameStreamCallbacks callbacks) : frames(std::move(callbacks)) {}

    FrameDelivery frames;
    // The receiver on the delivery thread, while it exists.
    std::mutex receiverMutex;
    StreamDelivery *receiver = nullptr;
    // Taken by PipeWire's thread for every picture, and by offerFirstFrame().
    std::mutex pacerMutex;
    std::optional<FramePacer> pacer;
    bool delivered = false;

    // The frame's stamp, or nothing when it comes before its slot and is dropped.
    std::optional<std::chrono::steady_clock::time_point> stamp(bool onlyFirst)
    {
        std::lock_guard lock(pacerMutex);
        if (onlyFirst && delivered)
            return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        // The compositor may send more than asked for; a frame before its slot is dropped.
        if (const auto due = pacer->nextDue(); due && now + std::chrono::milliseconds(2) < *due)
            return std::nullopt;
        delivered = true;
        // A picture from the compositor is complete when it arrives: asked for and read at once.
        return pacer->stamp(now, now);
    }
};

// Lives on the delivery thread; queued calls to it run the callbacks there.
class StreamDelivery final : public QObject {
public:
    explicit StreamDelivery(std::shared_ptr<PortalStreamShared> shared) : shared_(std::move(shared)) {}

    void deliver(const Frame &frame) { shared_->frames.deliver(frame); }
    void end(const Error &error) { shared_->frames.end(error); }

private:
    std::shared_ptr<PortalStreamShared> shared_;
};

Result<std::unique_ptr<PortalFrameStream>>
PortalFrameStream::start(std::unique_ptr<ScreenCastSession> session, const FileDescriptor &remote, quint32 nodeId,
                         const FrameStreamRequest &request, QThread *deliveryThread, FrameStreamCallbacks callbacks)
{
    if (!deliveryThread)
        return fail(
            screenError(ScreenErrorCode::unavailable, QStringLiteral("A frame stream needs a delivery thread.")));
    const int framesPerSecond = std::clamp(request.maximumFramesPerSecond, 1, frameRateCeiling);
    auto shared = std::make_shared<PortalStreamShared>(std::move(callbacks));
    shared->pacer.emplace(std::chrono::nanoseconds(1'000'000'000 / framesPerSecond));

    auto *delivery = new StreamDelivery(shared);
    shared->receiver = delivery;
    QObject::connect(delivery, &QObject::destroyed, [shared] {
        std::lock_guard lock(shared->receiverMutex);
        shared->receiver = nullptr;
    });
    delivery->moveToThread(deliveryThread);
    // When the delivery thread ends before the stream is dropped, the receiver goes with it.
    QObject::connect(deliveryThread, &QThread::finished, delivery, &QObject::deleteLater);

    std::unique_ptr<PortalFrameStream> stream(new PortalFrameStream);
    stream->shared_ = shared;
    stream->delivery_ = delivery;
    // PipeWire's thread only posts to the receiver; stop() ends that thread before the
    // receiver is deleted, so the pointer stays good for as long as it posts.
    PipeWireStream::Callbacks received;
    received.frame = [shared, delivery](QImage image) {
        const auto stamp = shared->stamp(false);
        if (!stamp)
            return;
        const Frame frame{std::move(image), *stamp};
        QMetaObject::invokeMethod(
            delivery, [delivery, frame] { delivery->deliver(frame); }, Qt::QueuedConnection);
    };
    received.ended = [delivery](const Error &error) {
        QMetaObject::invokeMethod(
            delivery, [delivery, error] { delivery->end(error); }, Qt::QueuedConnection);
    };
    auto pipeWire = PipeWireStream::start(remote, nodeId, std::move(received));
    if (!pipeWire) {
        delivery->deleteLater();
        return fail(pipeWire.error());
    }
    stream->pipeWire_ = std::move(*pipeWire);

    // The compositor or the user ending the session ends the stream, whatever PipeWire
    // says about it.
    QObject::connect(session.get(), &ScreenCastSession::closed, delivery, [delivery] {
        delivery->end(
            castStoppedError(Error(portalErrorDomain, 1, QStringLiteral("The screen cast session was closed."))));
    });
    stream->session_ = session.release();
    return stream;
}

bool PortalFrameStream::hasDelivered(PortalStreamShared &shared)
{
    std::lock_guard lock(shared.pacerMutex);
    return shared.delivered;
}

void PortalFrameStream::offerFirstFrame(PortalStreamShared &shared, QImage image)
{
    // A frame posted just before the stream stops is dropped by the receiver.
    if (shared.frames.isStopped())
        return;
    std::lock_guard lock(shared.receiverMutex);
    if (!shared.receiver)
        return;
    const auto stamp = shared.stamp(true);
    if (!stamp)
        return;
    const Frame frame{std::move(image), *stamp};
    StreamDelivery *delivery = shared.receiver;
    QMetaObject::invokeMethod(
        delivery, [delivery, frame] { delivery->deliver(frame); }, Qt::QueuedConnection);
}

PortalFrameStream::~PortalFrameStream() { stop(); }

void PortalFrameStream::stop()
{
    if (!shared_)
        return;
    shared_->frames.stop();
    // First PipeWire's thread, which posts to the receiver, then the receiver.
    if (pipeWire_) {
        pipeWire_->stop();
        pipeWire_.reset();
    }
    if (delivery_)
        delivery_->deleteLater();
    delivery_.clear();
    // The session belongs to the GUI thread; closing it there ends the cast.
    if (session_)
        session_->deleteLater();
    session_.clear();
}

} // namespace tessaloom::portal
