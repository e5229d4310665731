// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FramePacer.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <functional>
#include <vector>

using namespace tessaloom;
using namespace std::chrono;

namespace {

const nanoseconds interval(1'000'000'000 / 30);

// A screen that changes all the time, read by a stream whose timer fires at the next
// due time rounded up to whole milliseconds, plus `delays[i]` for frame i (the machine
// was busy), plus a little scheduling noise. Reading frame i takes `readTime(i)`.
// Returns the requests, the reads and their stamps.
struct PacedRun {
    std::vector<FramePacer::Clock::time_point> requests, reads, stamps;
};

using ReadTime = std::function<microseconds(size_t)>;

PacedRun simulate(
    const seconds length, const std::vector<milliseconds> &delays = {},
    const ReadTime &readTime = [](size_t) { return microseconds(0); })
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
        run.requests.push_back(now);
        now += readTime(i);
        run.reads.push_back(now);
        run.stamps.push_back(pacer.stamp(run.requests.back(), now));
    }
    return run;
}

// Every stamp at or after its read, at most `slack` later, and never closer to the
// previous one than the interval.
void expectSpacedAndTrue(const PacedRun &run, nanoseconds slack = milliseconds(4))
{
    for (size_t i = 0; i < run.stamps.size(); ++i) {
        EXPECT_GE(run.stamps[i], run.reads[i]) << "frame " << i;
        EXPECT_LE(run.stamps[i] - run.reads[i], slack) << "frame " << i;
        if (i > 0) {
            EXPECT_GE(run.stamps[i] - run.stamps[i - 1], interval) << "frame " << i;
        }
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

TEST(FramePacer, SlowReadsKeepTheFullRateAndAreStampedWhenRead)
{
    // A large screen takes 19 to 28 ms to read, varying from frame to frame; now and
    // then a read takes longer than a whole interval.
    struct Case {
        const char *what;
        ReadTime readTime;
        // How far a stamp may trail its read: a quick read after a slower one waits
        // for the interval, by at most the difference of the two reads, and the read
        // asked for at once after one longer than an interval by what a read falls
        // short of an interval.
        nanoseconds slack;
        // How many stamps may trail their reads by more than the timer's jitter.
        size_t trailing;
        size_t minimumFrames;
    };
    QRandomGenerator spread(11);
    const std::vector<Case> cases = {
        {"steady 20 ms reads", [](size_t) { return microseconds(20'000); }, milliseconds(4), 0, 299},
        {"reads of 19 to 28 ms", [&](size_t) { return microseconds(19'000 + spread.bounded(9'000)); },
         milliseconds(9) + milliseconds(4), 300, 299},
        // Each slow read costs a frame, and only the read right after it trails.
        {"a read of 80 ms among 20 ms ones", [](size_t i) { return microseconds(i % 100 == 50 ? 80'000 : 20'000); },
         interval - milliseconds(20) + milliseconds(4), 3, 295},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PacedRun run = simulate(seconds(10), {}, c.readTime);
        expectSpacedAndTrue(run, c.slack);
        EXPECT_GE(run.stamps.size(), c.minimumFrames);
        // The reads themselves are asked for on the grid, not a read's time later.
        size_t onGrid = 0;
        for (size_t i = 1; i < run.requests.size(); ++i)
            onGrid += run.requests[i] - run.requests[i - 1] < interval + milliseconds(3);
        EXPECT_GE(onGrid, run.requests.size() * 9 / 10);
        size_t trailing = 0;
        for (size_t i = 0; i < run.stamps.size(); ++i)
            trailing += run.stamps[i] - run.reads[i] > milliseconds(4);
        EXPECT_LE(trailing, c.trailing);
    }
}

TEST(FramePacer, AfterAQuietSpellTheNextChangeIsReadAtOnce)
{
    FramePacer pacer(interval);
    const FramePacer::Clock::time_point start{hours(1)};
    EXPECT_FALSE(pacer.nextDue());
    EXPECT_EQ(pacer.stamp(start, start), start);
    EXPECT_EQ(pacer.nextDue(), start + interval);
    const auto later = start + seconds(3);
    EXPECT_EQ(pacer.stamp(later, later + milliseconds(25)), later + milliseconds(25));
    EXPECT_EQ(pacer.nextDue(), later + interval);
}

} // namespace
