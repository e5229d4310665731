// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/RegionWindow.h"

#include "capture/RegionView.h"

#include <QScreen>
#include <QVBoxLayout>

namespace tessaloom {

RegionWindow::RegionWindow(QScreen *screen, const QRect &geometry, QImage backdrop)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
                           | Qt::NoDropShadowWindowHint),
      screen_(screen), view_(new RegionView(std::move(backdrop), this))
{
    // Closing the window deletes it; the selector keeps only QPointers to it, which then read as
    // null.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tessaloom region selection"));
    if (screen)
        setScreen(screen);
    auto *layout = new QVBoxLayout(this);
    // No margins, so the view fills the whole overlay.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    setGeometry(geometry);
    // Focus given to the window passes to the view, where Escape is handled.
    setFocusProxy(view_);
}

} // namespace tessaloom
