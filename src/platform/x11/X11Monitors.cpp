// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11Monitors.h"

#include <xcb/randr.h>

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <algorithm>

namespace tessaloom::x11 {

// Qt's screen list is read only on the thread the GUI application lives on. Any other thread, or
// an application without a GUI, gets 1. A name that no screen carries falls back to the primary
// screen's ratio.
double qtScaleForScreen(const QString &name)
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application || QThread::currentThread() != application->thread())
        return 1;
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens)
        if (screen->name() == name)
            return screen->devicePixelRatio();
    if (QScreen *primary = QGuiApplication::primaryScreen())
        return primary->devicePixelRatio();
    return 1;
}

Result<std::vector<DisplayInfo>> readMonitors(XcbConnection &connection)
{
    std::vector<DisplayInfo> displays;
    // Without RandR 1.5 monitors, or when the reply fails on a live connection, `displays` stays
    // empty and the whole-screen fallback below applies.
    if (connection.hasRandrMonitors()) {
        xcb_generic_error_t *rawError = nullptr;
        // The final 1 asks the server for active monitors only.
        XcbPtr<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
            connection.get(), xcb_randr_get_monitors(connection.get(), connection.root(), 1), &rawError));
        XcbPtr<xcb_generic_error_t> error(rawError);
        if (!reply && connection.isBroken())
            return fail(connection.lostError());
        if (reply) {
            std::vector<std::pair<bool, DisplayInfo>> found;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t *monitor = it.data;
                // A monitor with no area never becomes a display.
                if (monitor->width == 0 || monitor->height == 0)
                    continue;
                DisplayInfo display;
                display.id = monitor->name;
                display.name = connection.atomName(monitor->name);
                display.pixelGeometry = QRect(monitor->x, monitor->y, monitor->width, monitor->height);
                found.emplace_back(monitor->primary != 0, std::move(display));
            }
            // The comparator is true only when a primary monitor meets a non-primary one. So the
            // stable sort moves the primary monitor to the front and keeps the server's order
            // among the rest.
            std::stable_sort(found.begin(), found.end(),
                             [](const auto &a, const auto &b) { return a.first && !b.first; });
            for (auto &entry : found)
                displays.push_back(std::move(entry.second));
        }
    }
    if (displays.empty()) {
        DisplayInfo whole;
        whole.id = connection.root();
        whole.name = QStringLiteral("screen");
        whole.pixelGeometry = connection.screenRect();
        displays.push_back(std::move(whole));
    }
    for (DisplayInfo &display : displays) {
        display.scale = qtScaleForScreen(display.name);
        const QRect &p = display.pixelGeometry;
        // Every pixel coordinate is divided by the scale. At scale 2, a 3840×2160 monitor at
        // (3840, 0) becomes 1920×1080 at (1920, 0).
        display.logicalGeometry =
            QRectF(p.x() / display.scale, p.y() / display.scale, p.width() / display.scale, p.height() / display.scale);
    }
    return displays;
}

} // namespace tessaloom::x11
