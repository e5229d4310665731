// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11Error.h"

#include "platform/ScreenError.h"

namespace tessaloom::x11 {

Error x11Error(X11ErrorCode code, const QString &description)
{
    return Error(ErrorDomain::x11, int(code), description);
}

Error x11Error(X11ErrorCode code, const QString &description, Error underlying)
{
    return Error(ErrorDomain::x11, int(code), description, std::move(underlying));
}

Error toScreenError(const Error &error, X11Context context)
{
    // Errors of other domains, including errors already mapped, pass through, so mapping twice
    // changes nothing.
    if (error.domain != ErrorDomain::x11)
        return error;
    // Stays the fallback for an int outside the enum's values, which no case matches.
    ScreenErrorCode code = ScreenErrorCode::captureFailed;
    switch (X11ErrorCode(error.code)) {
    case X11ErrorCode::noDisplay:
        code = ScreenErrorCode::unavailable;
        break;
    case X11ErrorCode::connectionLost:
        code = context == X11Context::stream ? ScreenErrorCode::streamStoppedBySystem : ScreenErrorCode::unavailable;
        break;
    case X11ErrorCode::noSuchDisplay:
        code = ScreenErrorCode::noSuchDisplay;
        break;
    case X11ErrorCode::noSuchWindow:
        code = ScreenErrorCode::noSuchWindow;
        break;
    case X11ErrorCode::requestFailed:
        code = ScreenErrorCode::captureFailed;
        break;
    case X11ErrorCode::unsupportedFormat:
        code = ScreenErrorCode::unsupportedFormat;
        break;
    }
    // The X11 error itself goes underneath, keeping its code along with the shared description.
    return screenError(code, error.description, error);
}

} // namespace tessaloom::x11
