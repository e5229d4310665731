// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ScreenBackend.h"

#include "platform/null/NullBackend.h"
#if TESSALOOM_HAS_X11
#include "platform/x11/X11Backend.h"
#endif

namespace tessaloom {

// The one place that decides which backend serves this session.
std::unique_ptr<ScreenBackend> ScreenBackend::create()
{
    const QByteArray forced = qgetenv("TESSALOOM_SCREEN_BACKEND");
    if (forced == "null")
        return std::make_unique<NullBackend>(
            screenError(ScreenErrorCode::unavailable,
                        QStringLiteral("Screen capture is switched off (TESSALOOM_SCREEN_BACKEND=null).")));
#if TESSALOOM_HAS_X11
    auto x11 = x11::X11Backend::create();
    if (x11)
        return std::move(*x11);
    return std::make_unique<NullBackend>(x11.error());
#else
    return std::make_unique<NullBackend>(
        screenError(ScreenErrorCode::unavailable, QStringLiteral("This build has no X11 screen capture.")));
#endif
}

} // namespace tessaloom
