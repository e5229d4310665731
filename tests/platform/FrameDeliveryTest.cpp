// SPDX-License-Identifier: GPL-3.0-or-later
// The delivery contract every backend's stream keeps: nothing reaches the consumer
// after stop() returns, from whichever thread it is called, and the end is told once.
#include "platform/FrameDelivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace tessaloom;
using namespace std::chrono_literals;

namespace {

// Shared by every test; the callbacks never look at the pixels.
const Frame someFrame{QImage(4, 4, QImage::Format_RGB32), std::chrono::steady_clock::now()};

TEST(FrameDelivery, StopFromAnotherThreadWaitsForTheCallbackInProgressAndEndsDelivery)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> frames = 0;
    std::atomic<bool> returned = false;
    FrameStreamCallbacks callbacks;
    // The first frame reports that it has entered and then blocks until the test lets it go.
    // `returned` is set only once it is about to leave.
    callbacks.frame = [&](const Frame &) {
        if (++frames == 1) {
            entered.set_value();
            released.wait();
            returned = true;
        }
    };
    FrameDelivery delivery(std::move(callbacks));
    std::thread deliveryThread([&] { delivery.deliver(someFrame); });
    entered.get_future().wait();

    // stop() on another thread must not return while the callback runs.
    std::promise<void> stopping;
    // The task records whether the callback had finished by the time stop() returned.
    auto stopped = std::async(std::launch::async, [&] {
        stopping.set_value();
        delivery.stop();
        return returned.load();
    });
    stopping.get_future().wait();
    // The callback is let go only after the stopping thread has started, so stop() is called while
    // the callback is blocked.
    release.set_value();
    EXPECT_TRUE(stopped.get()) << "stop() returned while a frame was being delivered";
    deliveryThread.join();

    // After stop(), a later frame and a later end must reach no callback.
    delivery.deliver(someFrame);
    delivery.end(Error(QStringLiteral("Test"), 1, QStringLiteral("late")));
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(delivery.isStopped());
}

TEST(FrameDelivery, TheEndIsToldOnceAndOnlyWhenTheOwnerDidNotStopFirst)
{
    // The `false` case is an end that comes without stop(); the `true` case stops first, and then
    // no end may be reported.
    for (const bool ownerStops : {false, true}) {
        SCOPED_TRACE(ownerStops ? "stopped by the owner" : "ended by the display server");
        int frames = 0;
        int ends = 0;
        FrameStreamCallbacks callbacks;
        callbacks.frame = [&](const Frame &) { ++frames; };
        callbacks.stopped = [&](const Error &) { ++ends; };
        FrameDelivery delivery(std::move(callbacks));
        delivery.deliver(someFrame);
        if (ownerStops)
            delivery.stop();
        delivery.end(Error(QStringLiteral("Test"), 1, QStringLiteral("gone")));
        // A second end is ignored, and so is a frame after an end.
        delivery.end(Error(QStringLiteral("Test"), 2, QStringLiteral("gone again")));
        delivery.deliver(someFrame);
        EXPECT_EQ(frames, 1);
        EXPECT_EQ(ends, ownerStops ? 0 : 1);
    }
}

// stop() called from inside the frame callback must return, and the next frame is dropped.
TEST(FrameDelivery, TheConsumerMayStopFromInsideItsCallbacks)
{
    FrameDelivery *self = nullptr;
    int frames = 0;
    FrameStreamCallbacks callbacks;
    callbacks.frame = [&](const Frame &) {
        ++frames;
        self->stop();
    };
    FrameDelivery delivery(std::move(callbacks));
    // `self` is set only after construction, because the callbacks were moved in before the object
    // existed.
    self = &delivery;
    delivery.deliver(someFrame);
    delivery.deliver(someFrame);
    EXPECT_EQ(frames, 1);
}

} // namespace
