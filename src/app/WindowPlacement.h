// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace tessaloom {

// Puts a new window in the middle of the primary screen's free area.
inline void centreOnScreen(QWidget &window)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - QPoint(window.width() / 2, window.height() / 2));
}

// How far each window of a cascade lies below and to the right of the one before: about
// a title bar, so the title of the one behind stays readable.
inline constexpr int cascadeStep = 30;

// Where the frame of a new window goes when `previous` is the frame of the window opened
// before it: one step down and to the right, but inside `available` (the screen's free
// area). A frame that would reach past the right or bottom edge starts again at the
// left or top edge; one larger than the area goes to its top-left corner.
inline QPoint cascadedPosition(const QRect &previous, const QSize &frameSize, const QRect &available)
{
    QPoint next = previous.topLeft() + QPoint(cascadeStep, cascadeStep);
    if (next.x() < available.left() || next.x() + frameSize.width() > available.x() + available.width())
        next.setX(available.left());
    if (next.y() < available.top() || next.y() + frameSize.height() > available.y() + available.height())
        next.setY(available.top());
    return next;
}

// Shows a window (restoring it when minimised) in front, with the keyboard.
inline void bringForward(QWidget &window)
{
    window.showNormal();
    window.raise();
    window.activateWindow();
}

} // namespace tessaloom
