// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

namespace tessaloom {

// Failures of the capture service itself; backend errors pass through unchanged.
enum class CaptureError {
    // Window mode found no window to offer, or display mode no display.
    noWindows = 0,
    // The backend can neither list what the mode needs (windows, or displays) nor let
    // the user pick it in a dialog of its own.
    notSupported = 1,
};

inline const QString captureErrorDomain = QStringLiteral("Tessaloom.CaptureError");

Error makeError(CaptureError error);

} // namespace tessaloom
