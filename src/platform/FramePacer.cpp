// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FramePacer.h"

#include <algorithm>

namespace tessaloom {

FramePacer::FramePacer(Clock::duration interval, Clock::duration lateness) : interval_(interval), lateness_(lateness) {}

std::optional<FramePacer::Clock::time_point> FramePacer::nextDue() const
{
    if (!slot_)
        return std::nullopt;
    return *slot_ + interval_;
}

FramePacer::Clock::time_point FramePacer::stamp(Clock::time_point requested, Clock::time_point read)
{
    // On the grid: asked for within `lateness` after the next slot (or a little before
    // it, when the timer fired early). Anywhere else the grid starts anew at this request.
    if (slot_ && requested >= *slot_ + interval_ - lateness_ && requested <= *slot_ + interval_ + lateness_)
        *slot_ += interval_;
    else
        slot_ = requested;
    // A read quicker than the one before waits for the interval: the stamp trails the
    // read by at most how much the reads' times differ. After a read longer than an
    // interval, though, the next one is asked for at once and trails by most of an
    // interval; the grid then moves on by as much, so that the following read lands an
    // interval after this stamp instead of every later stamp trailing its read.
    const Clock::time_point stamp = lastStamp_ ? std::max(read, *lastStamp_ + interval_) : read;
    if (lastReadTime_ > interval_ && stamp - read > lateness_)
        *slot_ += stamp - read;
    lastStamp_ = stamp;
    lastReadTime_ = read - requested;
    return stamp;
}

} // namespace tessaloom
