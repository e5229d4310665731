// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

namespace tessaloom::x11 {

// Codes of the "X11" error domain, which the X11 backend's parts report among
// themselves. Leaving the backend, every such error becomes the underlying error of a
// screen-domain error (toScreenError), so callers never look at X11 codes.
enum class X11ErrorCode : int {
    // No X display could be opened, or its screen cannot be read.
    noDisplay = 1,
    // The connection to the display server broke; a running stream ends with it.
    connectionLost = 2,
    // The display or window asked for is not (or no longer) on the screen.
    noSuchDisplay = 3,
    noSuchWindow = 4,
    // The server refused a request.
    requestFailed = 5,
    // The screen's pixel format is not 32-bit true colour.
    unsupportedFormat = 6,
};

Error x11Error(X11ErrorCode code, const QString &description);
Error x11Error(X11ErrorCode code, const QString &description, Error underlying);

// Where the error happened: a broken connection ends a stream "by the system", while
// for a one-shot call it means the display server is unavailable.
enum class X11Context { call, stream };

// The screen-domain error for an error of the X11 backend, with the same description
// and the X11 error underneath. Errors of other domains pass through unchanged.
Error toScreenError(const Error &error, X11Context context = X11Context::call);

template <typename T>
Result<T> toScreenResult(Result<T> result, X11Context context = X11Context::call)
{
    if (!result)
        return fail(toScreenError(result.error(), context));
    return result;
}

} // namespace tessaloom::x11
