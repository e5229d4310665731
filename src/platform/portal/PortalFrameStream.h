// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/FileDescriptor.h"
#include "platform/ScreenBackend.h"

#include <QPointer>

#include <memory>

namespace tessaloom::portal {

class ScreenCastSession;
class PipeWireStream;
class StreamDelivery;
struct PortalStreamShared;

// A running stream of one screen cast's frames for the recording side. The frames
// arrive on PipeWire's loop thread when the compositor has something new (it sends
// nothing while the screen stands still, which is no end of the stream); at most
// `maximumFramesPerSecond` of them a second are stamped and handed to the delivery
// thread with a queued call, the rest dropped. The stream ends with
// streamStoppedBySystem when the compositor closes the session or PipeWire drops the
// node.
//
// The caller (the recording side, any thread) owns it and may stop it from any thread,
// also from inside a callback; it owns the session, which is closed on the GUI thread.
class PortalFrameStream final : public FrameSource {
public:
    static Result<std::unique_ptr<PortalFrameStream>> start(std::unique_ptr<ScreenCastSession> session,
                                                            const FileDescriptor &remote, quint32 nodeId,
                                                            const FrameStreamRequest &request, QThread *deliveryThread,
                                                            FrameStreamCallbacks callbacks);
    ~PortalFrameStream() override;
    void stop() override;

    // What the stream shares with its threads, for the two calls below: they outlive
    // the stream safely, doing nothing once it has stopped.
    std::shared_ptr<PortalStreamShared> shared() const { return shared_; }
    // Whether the cast has sent a picture yet.
    static bool hasDelivered(PortalStreamShared &shared);
    // Delivers `image` as the first frame, unless the cast has sent one meanwhile or
    // the stream has stopped: a compositor that casts only changes may send a new
    // stream of a still screen nothing at all. Callable from any thread.
    static void offerFirstFrame(PortalStreamShared &shared, QImage image);

private:
    PortalFrameStream() = default;

    std::shared_ptr<PortalStreamShared> shared_;
    std::unique_ptr<PipeWireStream> pipeWire_;
    QPointer<StreamDelivery> delivery_;
    QPointer<ScreenCastSession> session_;
};

} // namespace tessaloom::portal
