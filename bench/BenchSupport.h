// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small helpers every benchmark uses to time work and summarise runs.

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <vector>

#include <sys/resource.h>

namespace tessaloom::bench {

// The middle value of a set of timings (the upper one of the two middles for an even
// count); robust against the odd run a busy machine slows down.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The value below which 95 % of a set of timings lie (nearest rank).
inline double percentile95(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t rank = (values.size() * 95 + 99) / 100;
    return values[std::max<size_t>(rank, 1) - 1];
}

// Wall-clock milliseconds that `work` takes.
inline double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Processor seconds this process has spent so far, in user and kernel mode, on all its
// threads.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace tessaloom::bench
