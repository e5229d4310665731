// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tessaloom {

// Puts a new window in the middle of the primary screen's free area.
inline void centreOnScreen(QWidget &window)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - QPoint(window.width() / 2, window.height() / 2));
}

// Shows a window (restoring it when minimised) in front, with the keyboard.
inline void bringForward(QWidget &window)
{
    window.showNormal();
    window.raise();
    window.activateWindow();
}

} // namespace tessaloom
