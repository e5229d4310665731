// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/FrameDelivery.h"
#include "platform/ScreenBackend.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <memory>

namespace tessaloom::x11 {

class StreamWorker;

// A running stream of one display's frames. The caller (the recording side, any thread)
// owns it; frames are grabbed and delivered by a StreamWorker living on the delivery
// thread, on an X connection of its own.
//
// Frames: at most `maximumFramesPerSecond` (never above 30) a second, the first right
// after start, later ones only when XDamage reported a change on the display (or, with
// the pointer shown, the pointer moved or changed shape), so a still screen costs a
// damage event check and, with the pointer shown, one pointer query per frame interval.
// Each frame's image is a QImage of its own that the consumer may keep: the worker
// reuses an image's pixels only once nobody else holds a copy of it.
//
// The worker delivers through a FrameDelivery, whose contract stop() keeps: callable
// from any thread, also from inside a callback; called from another thread it waits
// for a callback in progress to return.
class X11FrameStream final : public FrameSource {
public:
    // Completes once the stream is about to read its first frame, or with the reason it
    // cannot start.
    static QCoro::Task<Result<FrameStream>> start(FrameStreamRequest request, QThread *deliveryThread,
                                                  FrameStreamCallbacks callbacks);
    ~X11FrameStream() override;
    void stop() override;

private:
    X11FrameStream(std::shared_ptr<FrameDelivery> delivery, QPointer<StreamWorker> worker);

    std::shared_ptr<FrameDelivery> delivery_;
    QPointer<StreamWorker> worker_;
};

} // namespace tessaloom::x11
