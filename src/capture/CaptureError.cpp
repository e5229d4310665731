// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureError.h"

namespace tessaloom {

Error makeError(CaptureError error)
{
    switch (error) {
    case CaptureError::noWindows:
        break;
    }
    return Error(captureErrorDomain, int(error), QStringLiteral("No capturable windows or displays are available."));
}

} // namespace tessaloom
