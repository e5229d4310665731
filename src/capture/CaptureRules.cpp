// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureRules.h"

#include <cmath>

namespace tessaloom::CaptureRules {

namespace {
// Compared strictly, so a side of exactly 30 points is too small.
constexpr double minimumWindowSide = 30;
}

CaptureMode modeNamed(QStringView text)
{
    // Comparisons are case-sensitive: "Region" gives a display capture.
    if (text == QLatin1String("region"))
        return CaptureMode::region;
    if (text == QLatin1String("window"))
        return CaptureMode::window;
    return CaptureMode::display;
}

std::vector<WindowInfo> capturableWindows(const std::vector<WindowInfo> &windows, qint64 ownProcessId,
                                          const QSet<quint64> &ownWindowIds)
{
    std::vector<WindowInfo> kept;
    for (const WindowInfo &window : windows) {
        // Windows of this process are skipped even when they carry another process id, by matching
        // the window id.
        if (window.processId == ownProcessId || ownWindowIds.contains(window.id))
            continue;
        if (window.frame.width() > minimumWindowSide && window.frame.height() > minimumWindowSide)
            kept.push_back(window);
    }
    return kept;
}

QString windowItem(const WindowInfo &window)
{
    // value_or replaces only an absent name or title; an empty one is kept as it is.
    return window.applicationName.value_or(QStringLiteral("App")) + QStringLiteral(" \u2014 ")
           + window.title.value_or(QStringLiteral("Untitled window"));
}

QString displayItem(int index, const DisplayInfo &display)
{
    // The index is shown 1-based. int() truncates, so a logical width of 1440.5 reads 1440.
    return QStringLiteral("Display %1 \u2014 %2 \u00d7 %3")
        .arg(index + 1)
        .arg(int(display.logicalGeometry.width()))
        .arg(int(display.logicalGeometry.height()));
}

QRect pixelRect(const QRectF &region, const QRectF &screenFrame, double scale)
{
    // Worked example: a region at x 150 with width 10.3 on a screen frame at x 100 with scale 2
    // gives left 100 and right 120.6.
    const double left = (region.x() - screenFrame.x()) * scale;
    const double top = (region.y() - screenFrame.y()) * scale;
    const double right = left + region.width() * scale;
    const double bottom = top + region.height() * scale;
    // Products like 0.1 × 3 land a hair beside the whole number they stand for; that
    // hair must not widen the rectangle by a pixel.
    constexpr double slack = 1e-6;
    // The slack lets a left edge of 2.9999999 floor to 3, not 2, and a right edge of 7.0000001
    // ceil to 7, not 8.
    const int x = int(std::floor(left + slack));
    const int y = int(std::floor(top + slack));
    // Width and height are the rounded far edges minus the rounded origin: in the example,
    // ceil(120.6) = 121 minus 100 gives 21 pixels.
    return QRect(x, y, int(std::ceil(right - slack)) - x, int(std::ceil(bottom - slack)) - y);
}

} // namespace tessaloom::CaptureRules
