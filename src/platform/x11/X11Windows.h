// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"
#include "platform/x11/XcbConnection.h"

#include <vector>

namespace tessaloom::x11 {

// What the window list says about one top-level window, in root-window pixels.
struct ClientWindow {
    xcb_window_t id = 0;
    // The client's area plus the decorations the window manager reports around it.
    QRect frame;
    std::optional<QString> title;
    std::optional<QString> applicationName;
    std::optional<qint64> processId;
    // A desktop window (_NET_WM_WINDOW_TYPE_DESKTOP: the wallpaper and icons) is part
    // of the background, not a window to offer.
    bool isDesktop = false;
};

// The viewable top-level windows in stacking order, bottom first. With a window manager
// that is its _NET_CLIENT_LIST_STACKING (or _NET_CLIENT_LIST); without one, the root's
// viewable InputOutput children that are not override-redirect (menus, tooltips),
// reading their properties from themselves or from their WM_STATE child. Desktop
// windows are left out either way.
Result<std::vector<ClientWindow>> readClientWindows(XcbConnection &connection);

// The root's child that contains `window` (the window manager's frame around a client,
// or the window itself when nothing reparented it); 0 when `window` does not exist.
xcb_window_t topLevelOf(XcbConnection &connection, xcb_window_t window);

} // namespace tessaloom::x11
