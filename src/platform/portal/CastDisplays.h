// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "platform/ScreenBackend.h"

#include <vector>

namespace tessaloom::portal {

class ScreenCastSession;

// Which displays the portal backend offers and which cast stream shows each. The
// displays are Qt's screens (the compositor's outputs, in logical points with their
// scale), the primary first, ids counting from one in Qt's order; in a process
// without a GUI, the monitors of the captures' session, once it is open. Called on the
// GUI thread.

// Whether Qt's screens can be asked (a GUI application), or only the session's streams.
bool hasGui();
// Every display of the desktop, shared or not; without a GUI those of `session`
// (consentDenied when there is none yet).
Result<std::vector<DisplayInfo>> desktopDisplays(const ScreenCastSession *session);
// The displays the user shared in `session`: all of them before anything was shared,
// and without a GUI.
Result<std::vector<DisplayInfo>> sharedDisplays(const ScreenCastSession *session);
// The display with `displayId`; noSuchDisplay when it is no longer connected.
Result<DisplayInfo> displayById(const ScreenCastSession *session, quint32 displayId);
// The stream of `session` that shows `display`; noSuchDisplay, with what the user can
// do about it, when none does or the portal's words fit more than one display.
Result<quint32> streamShowing(const ScreenCastSession &session, const DisplayInfo &display);

} // namespace tessaloom::portal
