// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/FrameStream.h"

#include <mutex>

namespace tessaloom {

// The consumer's side of one running stream: its callbacks, and the lock and flag that
// keep the promise of FrameSource::stop(). Every backend's stream delivers through one,
// shared (std::shared_ptr) between the stream object its owner holds and whatever runs
// on the delivery thread.
//
// deliver() and end() are called on the delivery thread; each runs its callback while
// holding the lock and seeing the stream not stopped. stop() may be called from any
// thread, also from inside a callback (the lock is recursive): once it returns no
// callback runs any more, and called from another thread it waits for a callback in
// progress to return. `stopped` is told at most once, and no frame follows it.
class FrameDelivery {
public:
    explicit FrameDelivery(FrameStreamCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
    FrameDelivery(const FrameDelivery &) = delete;
    FrameDelivery &operator=(const FrameDelivery &) = delete;

    // Hands `frame` to the consumer, unless the stream has stopped or ended.
    void deliver(const Frame &frame)
    {
        std::lock_guard lock(mutex_);
        if (!stopped_ && callbacks_.frame)
            callbacks_.frame(frame);
    }

    // The stream ended on its own: the consumer is told once, unless it stopped the
    // stream first; nothing is delivered afterwards.
    void end(const Error &error)
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        if (callbacks_.stopped)
            callbacks_.stopped(error);
    }

    // The owner stopped the stream: no callback runs after this returns.
    void stop()
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }

    bool isStopped() const
    {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    mutable std::recursive_mutex mutex_;
    bool stopped_ = false;
    FrameStreamCallbacks callbacks_;
};

} // namespace tessaloom
