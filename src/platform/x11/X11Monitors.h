// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"
#include "platform/x11/XcbConnection.h"

#include <vector>

namespace tessaloom::x11 {

// The monitors of the connection's screen from RandR, the primary one first; the whole
// root window as one display when RandR reports none. Each display's id is its RandR
// monitor name atom (the root window id for the whole-screen fallback), so it stays the
// same while the monitor exists. `scale` is Qt's device-pixel ratio for the screen of
// the same name when a GUI application runs on this thread, otherwise 1: X11 itself
// has no notion of scale.
Result<std::vector<DisplayInfo>> readMonitors(XcbConnection &connection);

// Qt's device-pixel ratio of the screen named `name` (any screen when none has that
// name), or 1 when no GUI application runs on the calling thread.
double qtScaleForScreen(const QString &name);

} // namespace tessaloom::x11
