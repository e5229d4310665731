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
    static Result<std::unique_ptr<FrameSource>> start(std::unique_ptr<ScreenCastSession> session,
                                                      const FileDescriptor &remote, quint32 nodeId,
                                                      const FrameStreamRequest &request, QThread *deliveryThread,
                                                      FrameStreamCallbacks callbacks);
    ~PortalFrameStream() override;
    void stop() override;

private:
    PortalFrameStream() = default;

    std::shared_ptr<PortalStreamShared> shared_;
    std::unique_ptr<PipeWireStream> pipeWire_;
    QPointer<StreamDelivery> delivery_;
    QPointer<ScreenCastSession> session_;
};

} // namespace tessaloom::portal
