// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ScreenBackend.h"

#include "platform/null/NullBackend.h"
#if TESSALOOM_HAS_PORTAL
#include "platform/portal/PortalBackend.h"
#endif
#if TESSALOOM_HAS_X11
#include "platform/x11/X11Backend.h"
#endif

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
#if TESSALOOM_HAS_PORTAL
        if (!settings)
            settings = std::make_shared<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                   QStringLiteral("Tessaloom"), QStringLiteral("ScreenAccess"));
        auto portal = portal::PortalBackend::create(std::move(settings));
        if (portal)
            return std::move(*portal);
        portalError = portal.error();
#else
        portalError =
            screenError(ScreenErrorCode::unavailable, QStringLiteral("This build has no Wayland screen capture."));
#endif
        if (forced == "portal")
            return std::make_unique<NullBackend>(*portalError);
    }
#if TESSALOOM_HAS_X11
    auto x11 = x11::X11Backend::create();
    if (x11)
        return std::move(*x11);
    // In a Wayland session the portal's reason is the one that matters.
    return std::make_unique<NullBackend>(portalError ? *portalError : x11.error());
#else
    if (portalError)
        return std::make_unique<NullBackend>(*portalError);
    return unavailable(QStringLiteral("This build has no X11 screen capture."));
#endif
}

} // namespace tessaloom
