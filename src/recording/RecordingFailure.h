// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QString>

namespace tessaloom {

// The step of a recording that failed and the error that stopped it. The first failure
// of a recording wins; later ones are dropped by whoever keeps it. A plain value,
// usable on any thread.
struct RecordingFailure {
    QString stage;
    Error error;

    // The diagnostic text shown under a failure and copied by "Copy Details": a
    // "Stage: " line, then one line per error of the underlying chain (at most 8),
    // each "domain (code): description", joined by newlines.
    QString details() const;

    // This failure as a plain error, for callers that report only domain, code and
    // description (the smoke mode's verdict line).
    Error asError() const;

    bool operator==(const RecordingFailure &) const = default;
};

// The program's own recording errors.
namespace RecordingErrors {
// No frame had been written when the recording ended.
Error noFrames();
// The capture stream stopped unexpectedly.
Error captureStopped();
// The source delivered no frame within eight seconds of starting.
Error noFrameInTime();
} // namespace RecordingErrors

} // namespace tessaloom
