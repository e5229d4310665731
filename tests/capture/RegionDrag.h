// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers that play the user's part in a capture: answering the chooser and dragging
// on the region overlay.

#include "capture/CaptureService.h"
#include "capture/RegionView.h"
#include "capture/RegionWindow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

namespace tessaloom::test {

using Outcome = Result<std::optional<QImage>>;

// Answers the service's chooser: records its title and items and picks item `index`,
// or cancels when there is no index.
struct ChooserAnswer {
    std::optional<int> index;
    QStringList items;
    QString title;
    bool shown = false;

    void arm(CaptureService &service)
    {
        service.setChooser([this](const QString &asked, const QStringList &offered) {
            shown = true;
            title = asked;
            items = offered;
            return index;
        });
    }
};

// Runs a capture to its end.
inline Outcome captureNow(CaptureService &service, CaptureMode mode) { return QCoro::waitFor(service.capture(mode)); }

inline void sendMouse(QWidget *view, QEvent::Type type, QPointF at)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

// A drag from `from` to `to` in view points, with a stop half-way.
inline void drag(QWidget *view, QPointF from, QPointF to)
{
    sendMouse(view, QEvent::MouseButtonPress, from);
    sendMouse(view, QEvent::MouseMove, (from + to) / 2);
    sendMouse(view, QEvent::MouseMove, to);
    sendMouse(view, QEvent::MouseButtonRelease, to);
}

// The visible overlay view of the running selection on the screen named `screenName`
// (any screen when empty).
inline RegionView *overlayOn(const CaptureService &service, const QString &screenName = {})
{
    for (const auto &window : service.selecting())
        if (window && window->isVisible() && (screenName.isEmpty() || window->targetScreen()->name() == screenName))
            return window->view();
    return nullptr;
}

// Runs a region capture and lets `user` act once the overlay of `screenName` is up;
// `overlays` receives how many overlays were shown.
inline Outcome captureRegion(CaptureService &service, const std::function<void(RegionView *)> &user,
                             const QString &screenName = {}, int *overlays = nullptr)
{
    QTimer poll;
    bool acted = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        RegionView *view = overlayOn(service, screenName);
        if (acted || !view)
            return;
        acted = true;
        if (overlays)
            *overlays = int(service.selecting().size());
        QTest::qWait(50);
        user(view);
    });
    poll.start(10);
    return captureNow(service, CaptureMode::region);
}

} // namespace tessaloom::test
