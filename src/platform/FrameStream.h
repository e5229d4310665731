// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QImage>

#include <chrono>
#include <functional>
#include <memory>

namespace tessaloom {

// One frame of a stream: 32-bit BGRA pixels (QImage::Format_RGB32 or ARGB32) and the
// moment its pixels were read, on the steady clock.
struct Frame {
    QImage image;
    std::chrono::steady_clock::time_point time;
};

struct FrameStreamRequest {
    // The display to stream. A backend with a picker of its own lets the user choose
    // and ignores it.
    quint32 displayId = 0;
    // Whether the pointer is drawn into the frames (see drawsPointerInStream).
    bool showsCursor = true;
    int maximumFramesPerSecond = 30;
};

// Callbacks of a stream, and the one thread contract of frame delivery:
//
// Both callbacks run on the delivery thread passed to ScreenBackend::startStream(),
// one at a time, never on any other thread. A backend whose pixels arrive on a thread
// of its own (PipeWire's loop) hands each frame over to the delivery thread itself,
// with a queued call; consumers never hop. So the recording writer, whose worker
// thread is the delivery thread, keeps all its state on that thread and asserts it.
// The delivery thread must run a Qt event loop.
//
// `stopped` is told at most once, when the stream ends abnormally (the display server
// stopped it: see isStreamStoppedBySystem), and no frame follows it.
struct FrameStreamCallbacks {
    std::function<void(const Frame &)> frame;
    std::function<void(const Error &)> stopped;
};

// What a backend implements for one running stream. stop() may be called from any
// thread, also from inside a callback; when it returns no callback runs any more
// (called from another thread it waits for a callback in progress to return).
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual void stop() = 0;
};

// The owner's handle of a running stream of frames of one display: stopping it, or
// dropping it, ends delivery (see FrameSource::stop). Movable; an empty handle (default
// constructed, moved from, stopped) does nothing.
class FrameStream {
public:
    FrameStream() = default;
    explicit FrameStream(std::unique_ptr<FrameSource> source) : source_(std::move(source)) {}
    FrameStream(FrameStream &&) noexcept = default;
    FrameStream &operator=(FrameStream &&other) noexcept
    {
        if (this != &other) {
            stop();
            source_ = std::move(other.source_);
        }
        return *this;
    }
    ~FrameStream() { stop(); }

    void stop()
    {
        if (source_) {
            source_->stop();
            source_.reset();
        }
    }
    bool isRunning() const { return source_ != nullptr; }

private:
    std::unique_ptr<FrameSource> source_;
};

} // namespace tessaloom
