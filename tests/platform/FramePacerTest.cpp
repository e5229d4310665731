// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FramePacer.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <vector>

using namespace tessaloom;
using namespace std::chrono;

namespace {

const nanoseconds interval(1'000'000'000 / 30);

// A screen that changes all the time, read by a stream whose timer fires at the next
// due time rounded up to whole milliseconds, plus `delays[i]` for frame i (the machine
// was busy), plus a little scheduling noise. Returns the reads and their stamps.
struct PacedRun {
    std::vector<FramePacer::Clock::time_point> reads, stamps;
};

PacedRun simulate(const seconds length, const std::vector<milliseconds> &delays = {})
{
    FramePacer pacer(interval);
    const FramePacer::Clock::time_point start{hours(1)};
    PacedRun run;
    auto now = start;
    QRandomGenerator noise(7);
    for (size_t i = 0; now < start + length; ++i) {
        if (const auto due = pacer.nextDue()) {
            // The timer is armed right after the previous frame, in whole milliseconds.
            const auto armed = run.reads.back() + microseconds(noise.bounded(2000));
            now = armed + ceil<milliseconds>(std::max(*due - armed, nanoseconds(0)));
        }
        now += microseconds(noise.bounded(600)) + (i < delays.size() ? delays[i] : milliseconds(0));
        run.reads.push_back(now);
        run.stamps.push_back(pacer.stamp(now));
    }
    return run;
}

void expectSpacedAndTrue(const PacedRun &run)
{
    for (size_t i = 0; i < run.stamps.size(); ++i) {
        EXPECT_GE(run.stamps[i], run.reads[i]) << "frame " << i;
        EXPECT_LE(run.stamps[i] - run.reads[i], milliseconds(4)) << "frame " << i;
        if (i > 0)
            EXPECT_GE(run.stamps[i] - run.stamps[i - 1], interval) << "frame " << i;
    }
}

TEST(FramePacer, KeepsTheFullRateWithoutEverStampingTwoFramesCloserThanTheInterval)
{
    const PacedRun run = simulate(seconds(10));
    expectSpacedAndTrue(run);
    // Rounding to milliseconds does not add up: the rate stays at 30.
    EXPECT_GE(run.stamps.size(), 299u);
}

TEST(FramePacer, ALateFrameRestartsTheGridInsteadOfCatchingUp)
{
    struct Case {
        const char *what;
        std::vector<milliseconds> delays;
    };
    const std::vector<Case> cases = {
        {"one frame 27 ms late", {0ms, 0ms, 0ms, 27ms}},
        {"one frame 5 ms late", {0ms, 0ms, 5ms}},
        {"late frames in a row", {0ms, 20ms, 31ms, 12ms, 0ms, 45ms, 3ms}},
        {"a long stall", {0ms, 0ms, 250ms}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PacedRun run = simulate(seconds(2), c.delays);
        expectSpacedAndTrue(run);
    }
}

TEST(FramePacer, AfterAQuietSpellTheNextChangeIsReadAtOnce)
{
    FramePacer pacer(interval);
    const FramePacer::Clock::time_point start{hours(1)};
    EXPECT_FALSE(pacer.nextDue());
    EXPECT_EQ(pacer.stamp(start), start);
    EXPECT_EQ(pacer.nextDue(), start + interval);
    const auto later = start + seconds(3);
    EXPECT_EQ(pacer.stamp(later), later);
    EXPECT_EQ(pacer.nextDue(), later + interval);
}

} // namespace
