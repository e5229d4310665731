// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>

namespace tessaloom {

// Paces the frames of a stream that reads the screen when it changed: at most one
// frame per interval, stamped so that no two frames lie closer than the interval.
//
// A frame has two times: when its read was asked for and when its pixels had been
// read. The pacing judges the first, the stamp carries the second. A large screen
// takes a good part of an interval to read, and by a varying amount; judged by the
// read, every frame would look late and restart the grid, delaying the next request
// by a read's time, so the rate would fall short.
//
// While the screen keeps changing, requests keep to a grid of intervals, so a timer's
// rounding up to whole milliseconds never adds up and the full rate is reached. A
// request made later than its grid slot by more than `lateness` (a busy machine, a
// quiet spell) restarts the grid at that request instead of catching up, which would
// put the next frame right behind it. A request a little early for its slot (the
// timer's jitter) stays on the grid.
//
// A frame is stamped with its read time, or one interval after the previous stamp
// when the read came sooner than that (a quick read after a slow one), never earlier.
// A read longer than an interval moves the grid on, so later stamps do not keep
// trailing their reads.
//
// A plain value, used by the thread that reads the frames.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit FramePacer(Clock::duration interval, Clock::duration lateness = std::chrono::milliseconds(4));

    // When the next read may be asked for; nothing before the first one.
    std::optional<Clock::time_point> nextDue() const;

    // Takes a frame whose read was asked for at `requested` and whose pixels had been
    // read by `read`, and returns its stamp.
    Clock::time_point stamp(Clock::time_point requested, Clock::time_point read);

private:
    Clock::duration interval_;
    Clock::duration lateness_;
    std::optional<Clock::time_point> slot_;
    std::optional<Clock::time_point> lastStamp_;
    Clock::duration lastReadTime_{};
};

} // namespace tessaloom
