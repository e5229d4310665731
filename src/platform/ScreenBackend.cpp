// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ScreenBackend.h"

#include "platform/null/NullBackend.h"
#include "platform/portal/PortalBackend.h"
#include "platform/x11/X11Backend.h"

#include <QSettings>

namespace tessaloom {

namespace {

std::unique_ptr<ScreenBackend> unavailable(const QString &why)
{
    return std::make_unique<NullBackend>(screenError(ScreenErrorCode::unavailable, why));
}

} // namespace

// The one place that decides which backend serves this session.
std::unique_ptr<ScreenBackend> ScreenBackend::create(std::shared_ptr<QSettings> settings)
{
    const QByteArray forced = qgetenv("TESSALOOM_SCREEN_BACKEND");
    if (forced == "null")
        return unavailable(QStringLiteral("Screen capture is switched off (TESSALOOM_SCREEN_BACKEND=null)."));
    // The portal is tried before X11: in a Wayland session an X display is the
    // compatibility server, which shows none of the native windows.
    std::optional<Error> portalError;
    const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty();
    if (forced == "portal" || (forced != "x11" && wayland)) {
        if (!settings)
            settings = std::make_shared<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                   QStringLiteral("Tessaloom"), QStringLiteral("ScreenAccess"));
        auto portal = portal::PortalBackend::create(std::move(settings));
        if (portal)
            return std::move(*portal);
        portalError = portal.error();
        if (forced == "portal")
            return std::make_unique<NullBackend>(*portalError);
    }
    auto x11 = x11::X11Backend::create();
    if (x11)
        return std::move(*x11);
    // In a Wayland session the portal's reason is the one that matters.
    return std::make_unique<NullBackend>(portalError ? *portalError : x11.error());
}

} // namespace tessaloom
