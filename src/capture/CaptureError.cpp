// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureError.h"

namespace tessaloom {

// The error's code is the enum's value in captureErrorDomain; a value the switch does not name
// gets empty text.
Error makeError(CaptureError error)
{
    QString text;
    switch (error) {
    case CaptureError::noWindows:
        text = QStringLiteral("No capturable windows or displays are available.");
        break;
    case CaptureError::notSupported:
        text = QStringLiteral("This desktop does not let Tessaloom choose what to capture.");
        break;
    }
    return Error(captureErrorDomain, int(error), text);
}

} // namespace tessaloom
