// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QString>

namespace tessaloom {

// The errors every screen backend reports, whatever display server it talks to. The
// backend's own error (an "X11" error, later a portal's D-Bus error) is kept as the
// underlying error, so the diagnostic text still shows what the server said.
inline const QString screenErrorDomain = QStringLiteral("Tessaloom.Screen");

enum class ScreenErrorCode : int {
    // No display server can be reached, or its screen cannot be read.
    unavailable = 1,
    // The display server ended a running frame stream (the connection broke, the
    // compositor revoked the session). The user is told the system stopped capture.
    streamStoppedBySystem = 2,
    // The display or window asked for is not, or no longer, on the screen.
    noSuchDisplay = 3,
    noSuchWindow = 4,
    // The server refused or failed a capture request.
    captureFailed = 5,
    // The screen's pixel format is one the backend cannot convert.
    unsupportedFormat = 6,
    // The backend cannot do what was asked (list windows, offer a picker).
    notSupported = 7,
    // The user refused the consent the backend asked for.
    consentDenied = 8,
};

// An error of the screen domain; `underlying` is the backend's own error, when any.
Error screenError(ScreenErrorCode code, const QString &description);
Error screenError(ScreenErrorCode code, const QString &description, Error underlying);

// Whether `error` is of the screen domain with `code`.
bool hasScreenCode(const Error &error, ScreenErrorCode code);

// True for the error with which a stream ends when the display server stopped it.
inline bool isStreamStoppedBySystem(const Error &error)
{
    return hasScreenCode(error, ScreenErrorCode::streamStoppedBySystem);
}

// Domains of the errors under a screen error that came from the desktop's screen
// sharing (the portal, over D-Bus, and PipeWire), not from an X server: what the user
// is told then names the desktop's screen sharing.
inline const QString portalErrorDomain = QStringLiteral("Portal");
inline const QString pipeWireErrorDomain = QStringLiteral("PipeWire");
inline const QString dbusErrorDomain = QStringLiteral("DBus");

// Whether `error`, or an error under it, is of one of those domains.
bool isFromScreenSharing(const Error &error);

} // namespace tessaloom
