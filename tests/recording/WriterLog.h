// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a writer told its listener, for the tests that drive a writer themselves.

#include "recording/RecordingWriter.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace tessaloom::test {

// Read once the writer's threads are done telling (after a blocking call or a stop).
struct WriterLog : RecordingWriter::Listener {
    std::mutex lock;
    int firstFrames = 0;
    // The movie's time 0, as told with its first frame.
    std::vector<std::chrono::steady_clock::time_point> movieStarts;
    std::vector<RecordingFailure> failures;

    void firstFrameWritten(std::chrono::steady_clock::time_point movieStart) override
    {
        std::lock_guard guard(lock);
        ++firstFrames;
        movieStarts.push_back(movieStart);
    }
    void interrupted(const RecordingFailure &failure) override
    {
        std::lock_guard guard(lock);
        failures.push_back(failure);
    }
};

} // namespace tessaloom::test
