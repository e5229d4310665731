// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>

namespace tessaloom {

// Paces the frames of a stream that reads the screen when it changed: at most one
// frame per interval, stamped so that no two frames lie closer than the interval.
//
// While the screen keeps changing, frames keep to a grid of intervals, so a timer's
// rounding up to whole milliseconds never adds up and the full rate is reached. A
// frame read later than its grid slot by more than `lateness` (a busy machine, a quiet
// spell) restarts the grid at that frame instead of catching up, which would put the
// next frame right behind it. A frame read a little early for its slot (the timer's
// jitter) is stamped one interval after the previous one, never earlier.
//
// A plain value, used by the thread that reads the frames.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit FramePacer(Clock::duration interval, Clock::duration lateness = std::chrono::milliseconds(4));

    // When the next frame may be read; nothing before the first one.
    std::optional<Clock::time_point> nextDue() const;

    // Takes a frame read at `read` and returns its stamp.
    Clock::time_point stamp(Clock::time_point read);

private:
    Clock::duration interval_;
    Clock::duration lateness_;
    std::optional<Clock::time_point> slot_;
    std::optional<Clock::time_point> lastStamp_;
};

} // namespace tessaloom
