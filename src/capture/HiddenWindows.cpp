// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/HiddenWindows.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QWindow>

#include <algorithm>

namespace tessaloom {

namespace {

// A visible window of ours that a picture of the screen could show.
bool onScreen(const QWidget *widget)
{
    const Qt::WindowType type = widget->windowType();
    const bool window =
        type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet || type == Qt::Drawer;
    return window && widget->isVisible() && !widget->inherits("QSystemTrayIconSys");
}

} // namespace

bool HiddenWindows::hideOne(QWidget *window)
{
    if (!window || !onScreen(window))
        return false;
    hidden_.append(window);
    window->hide();
    return true;
}

bool HiddenWindows::hideOurs(const QList<QWidget *> &first)
{
    bool any = false;
    const QList<QWidget *> all = QApplication::topLevelWidgets();
    for (QWidget *widget : all)
        if (!first.contains(widget))
            any |= hideOne(widget);
    for (QWidget *widget : first)
        any |= hideOne(widget);
    return any;
}

bool HiddenWindows::hide(const QList<QWidget *> &windows)
{
    bool any = false;
    for (QWidget *widget : windows)
        any |= hideOne(widget);
    return any;
}

QCoro::Task<> HiddenWindows::settle()
{
    // The window system tells when a window has left the screen (it is no longer
    // exposed); a slow one is not waited for beyond the timeout.
    const auto deadline = std::chrono::steady_clock::now() + leaveTimeout;
    const auto stillShown = [this] {
        return std::ranges::any_of(hidden_, [](const QPointer<QWidget> &widget) {
            return widget && widget->windowHandle() && widget->windowHandle()->isExposed();
        });
    };
    while (stillShown() && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    co_await QCoro::sleepFor(settlePause);
}

void HiddenWindows::showAgain()
{
    const QList<QPointer<QWidget>> hidden = std::exchange(hidden_, {});
    for (const QPointer<QWidget> &widget : hidden)
        if (widget)
            widget->show();
}

} // namespace tessaloom
