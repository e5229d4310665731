// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>

namespace tessaloom {

// Keeps this process's windows out of a picture of the screen, the one way every
// capture does it: our visible top-level windows are hidden, except the tray icon
// (it lives in the panel, and hiding it would undock it); settle() waits until they
// have left the screen and gives the display server and the other clients a pause to
// repaint what they covered. The windows come back, in the order they were hidden,
// when showAgain() is called or the object goes, so on every path. Used on the GUI
// thread.
class HiddenWindows {
public:
    HiddenWindows() = default;
    HiddenWindows(const HiddenWindows &) = delete;
    HiddenWindows &operator=(const HiddenWindows &) = delete;
    ~HiddenWindows() { showAgain(); }

    // Hides `first` in its order, and before them every other visible top-level window
    // of ours (so `first` come back last, on top). Windows hidden already are left
    // alone. True when any window was hidden now.
    bool hideOurs(const QList<QWidget *> &first = {});
    // Hides just `windows` that are visible (those that must stay off the screen for
    // longer than a picture, while other windows of ours show).
    bool hide(const QList<QWidget *> &windows);
    // Completes once the hidden windows have left the screen (or `leaveTimeout` has
    // passed) and `settlePause` after that.
    QCoro::Task<> settle();
    void showAgain();
    bool isEmpty() const { return hidden_.isEmpty(); }

    // The pause for the screen to show what our windows covered.
    static constexpr std::chrono::milliseconds settlePause{180};
    // The longest wait for the window system to take the hidden windows off the screen.
    static constexpr std::chrono::milliseconds leaveTimeout{1000};

private:
    bool hideOne(QWidget *window);

    QList<QPointer<QWidget>> hidden_;
};

} // namespace tessaloom
