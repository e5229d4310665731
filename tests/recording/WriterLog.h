// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a writer told its listener, for the tests that drive a writer themselves.

#include "recording/RecordingWriter.h"

#include <mutex>
#include <vector>

namespace tessaloom::test {

// Read once the writer's threads are done telling (after a blocking call or a stop).
struct WriterLog : RecordingWriter::Listener {
    std::mutex lock;
    int firstFrames = 0;
    std::vector<RecordingFailure> failures;

    void firstFrameWritten() override
    {
        std::lock_guard guard(lock);
        ++firstFrames;
    }
    void interrupted(const RecordingFailure &failure) override
    {
        std::lock_guard guard(lock);
        failures.push_back(failure);
    }
};

} // namespace tessaloom::test
