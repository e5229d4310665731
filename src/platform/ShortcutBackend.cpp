// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ShortcutBackend.h"

#include "platform/null/NullShortcutBackend.h"
#include "platform/portal/PortalShortcutBackend.h"
#include "platform/x11/X11ShortcutBackend.h"

namespace tessaloom {

// The one place that decides which shortcut backend serves this session.
QCoro::Task<std::unique_ptr<ShortcutBackend>> ShortcutBackend::create()
{
    const QByteArray forced = qgetenv("TESSALOOM_SHORTCUT_BACKEND");
    if (forced == "null")
        co_return std::make_unique<NullShortcutBackend>();
    // On Wayland an X11 client sees only the keys typed into X11 windows, so grabs are
    // no use there even when Qt runs through Xwayland.
    if (forced == "portal" || (forced != "x11" && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))) {
        const bool offered = co_await portal::PortalShortcutBackend::offered();
        if (offered)
            co_return std::make_unique<portal::PortalShortcutBackend>();
        co_return std::make_unique<NullShortcutBackend>();
    }
    if (auto x11 = x11::X11ShortcutBackend::forApplication())
        co_return x11;
    co_return std::make_unique<NullShortcutBackend>();
}

} // namespace tessaloom
