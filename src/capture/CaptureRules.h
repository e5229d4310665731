// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"

#include <QRect>
#include <QRectF>
#include <QSet>
#include <QString>

#include <vector>

namespace tessaloom {

// The pure rules of the capture service: which windows are offered, how chooser items
// read, and how a region in points becomes a rectangle of pixels. Headless, so the
// tests check them without a display.
namespace CaptureRules {

// The mode a command's text names: "region" and "window" name those captures, every
// other text (with "display") a display capture.
CaptureMode modeNamed(QStringView text);

// Windows worth offering, in the order given: not the application's own (by process id
// or by window id) and wider and taller than 30 points.
std::vector<WindowInfo> capturableWindows(const std::vector<WindowInfo> &windows, qint64 ownProcessId,
                                          const QSet<quint64> &ownWindowIds);

// "Application — Title", with "App" and "Untitled window" standing in for what the
// window does not say; an empty title stays empty.
QString windowItem(const WindowInfo &window);

// "Display 1 — 1920 × 1080": the 1-based position and the size in points, whole
// numbers truncated (the pixel size divided by the display's scale).
QString displayItem(int index, const DisplayInfo &display);

// The pixels of `region` (global points) on a screen whose frame is `screenFrame`
// (global points) and whose device-pixel ratio is `scale`: relative to the screen's
// top-left corner, scaled, and rounded outward (origin down, far edges up).
QRect pixelRect(const QRectF &region, const QRectF &screenFrame, double scale);

} // namespace CaptureRules
} // namespace tessaloom
