// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRect>

#include <xcb/xcb.h>

#include <optional>

// Test helpers that draw known pixels on an X server, so captures can be compared
// pixel by pixel with what is on the screen.
namespace tessaloom::test {

// The coordinate-coded colour of root pixel (x, y): red and green carry the low bytes
// of x and y, blue their high bits, so every pixel of a screen up to 4096 wide and
// tall is distinct.
inline QRgb patternColor(int x, int y)
{
    return qRgb(x & 0xff, y & 0xff, ((x >> 8) & 0x0f) | (((y >> 8) & 0x0f) << 4));
}

// The pattern for a rectangle of root pixels.
QImage patternImage(const QRect &rootRect);

// Sets the pattern as the background of the root window of `connection` (a pixmap
// background, so it survives anything drawn over it) and waits until it is shown.
void paintRootPattern(xcb_connection_t *connection);

// Creates and maps a top-level window at `rect` (root pixels) whose background is the
// pattern of the rectangle `patternOf`, so the server itself repaints it whenever it
// is exposed; waits until it is shown.
xcb_window_t createPatternWindow(xcb_connection_t *connection, const QRect &rect, const QRect &patternOf);

// Draws `color` into a rectangle of the root window (a change the server reports
// through Damage) and waits until it is done.
void fillRoot(xcb_connection_t *connection, const QRect &rect, QRgb color);

// The same inside a window, `rect` in the window's own coordinates.
void fillWindow(xcb_connection_t *connection, xcb_window_t window, const QRect &rect, QRgb color);

// The first pixel where `image` differs from the pattern of `rootRect` (the rectangle
// it should show), or nothing when every pixel matches.
std::optional<QPoint> firstPatternMismatch(const QImage &image, const QRect &rootRect);

} // namespace tessaloom::test
