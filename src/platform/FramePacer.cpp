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
    const Clock::time_point stamp = lastStamp_ ? std::max(read, *lastStamp_ + interval_) : read;
    lastStamp_ = stamp;
    return stamp;
}

} // namespace tessaloom
