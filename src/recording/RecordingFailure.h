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

// Codes of the "Tessaloom.Recording" domain.
enum class RecordingErrorCode : int {
    // No frame had been written when the recording ended.
    noFrames = 1,
    // The capture stream stopped unexpectedly.
    captureStopped = 2,
    // The source delivered no frame within eight seconds of starting.
    noFrameInTime = 3,
    // There is no display to record.
    noDisplay = 4,
    // The finished movie does not play, has sound or is too short.
    movieNotPlayable = 5,
};

// Codes of the "Tessaloom.Permission" domain.
enum class PermissionErrorCode : int {
    // Screen capture is not available (on X11: the display server cannot be reached
    // or read; on Wayland: the desktop refused, or offers no screen sharing).
    captureUnavailable = 1,
};

// How the screen is read, which decides what an error about missing frames tells the
// user to check: a desktop that asks for consent (the portal) may have withheld it,
// while on X11 there is no permission and only the X server can have failed to send
// a picture.
enum class ScreenAccess { consent, displayServer };

// The program's own recording errors.
namespace RecordingErrors {
Error noFrames(ScreenAccess access = ScreenAccess::consent);
// A stop came before the first frame and none followed in time.
Error stoppedBeforeFirstFrame();
Error captureStopped();
Error noFrameInTime(ScreenAccess access = ScreenAccess::consent);
Error noDisplay();
// `path` is the movie that failed the check.
Error movieNotPlayable(const QString &path);
// `reason` is the backend's error, kept as the underlying one.
Error captureUnavailable(const Error &reason);
} // namespace RecordingErrors

} // namespace tessaloom
