// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/RegionSelector.h"

#include "capture/RegionView.h"
#include "capture/RegionWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWindow>

namespace tessaloom {

RegionSelector::RegionSelector(QList<RegionTarget> targets, QObject *parent)
    : QObject(parent), targets_(std::move(targets))
{}

RegionSelector::~RegionSelector()
{
    for (const auto &window : std::as_const(windows_))
        delete window.data();
}

void RegionSelector::start()
{
    RegionWindow *underPointer = nullptr;
    RegionWindow *first = nullptr;
    for (const RegionTarget &target : std::as_const(targets_)) {
        auto *window = new RegionWindow(target.screen, target.geometry, target.backdrop);
        // An alert of ours may be open, and an application-modal window takes every other
        // window's mouse input away. The overlays are the newest modal window, so they
        // get it over any alert: the first one is modal itself and the others belong to it.
        if (!first) {
            window->setWindowModality(Qt::ApplicationModal);
            first = window;
        } else {
            window->winId();
            window->windowHandle()->setTransientParent(first->windowHandle());
        }
        const QPoint origin = target.geometry.topLeft();
        QScreen *screen = target.screen;
        window->view()->finished = [this, origin, screen](std::optional<QRectF> rect) {
            if (!rect)
                return complete(std::nullopt);
            complete(RegionChoice{screen, rect->translated(origin)});
        };
        windows_.append(window);
        // A Wayland client cannot place its windows; a full-screen window on its
        // output is how the compositor puts each overlay where it belongs.
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            window->showFullScreen();
        else
            window->show();
        window->raise();
        if (target.geometry.contains(QCursor::pos()) || !underPointer)
            underPointer = window;
    }
    if (underPointer) {
        underPointer->activateWindow();
        underPointer->view()->setFocus(Qt::OtherFocusReason);
        // Override-redirect windows get no focus from the window manager; a keyboard
        // grab makes sure Escape arrives wherever the focus was.
        underPointer->view()->grabKeyboard();
    }
}

void RegionSelector::complete(std::optional<RegionChoice> choice)
{
    // Several overlays may report (a release on one, Escape on another); the first wins.
    if (done_)
        return;
    done_ = true;
    result_ = std::move(choice);
    const auto windows = std::exchange(windows_, {});
    for (const auto &window : windows) {
        if (!window)
            continue;
        window->view()->releaseKeyboard();
        window->hide();
        // The report may come from inside the window's own event handler.
        window->deleteLater();
    }
    emit completed();
}

} // namespace tessaloom
