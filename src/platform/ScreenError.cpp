// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ScreenError.h"

namespace tessaloom {

// The code enum is stored as a plain int in the generic Error, so a match needs both domain and
// code; hasScreenCode relies on this.
Error screenError(ScreenErrorCode code, const QString &description)
{
    return Error(screenErrorDomain, int(code), description);
}

Error screenError(ScreenErrorCode code, const QString &description, Error underlying)
{
    return Error(screenErrorDomain, int(code), description, std::move(underlying));
}

bool hasScreenCode(const Error &error, ScreenErrorCode code)
{
    return error.domain == screenErrorDomain && error.code == int(code);
}

bool isFromScreenSharing(const Error &error)
{
    // Walks from `error` itself down its chain of underlying errors until one has none, so a DBus
    // error wrapped in a screen error still counts.
    for (const Error *at = &error; at; at = at->underlying.get())
        if (at->domain == portalErrorDomain || at->domain == pipeWireErrorDomain || at->domain == dbusErrorDomain)
            return true;
    return false;
}

} // namespace tessaloom
