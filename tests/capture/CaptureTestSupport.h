// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fixture of the capture tests on an X server, and helpers that play the user's
// part: answering the chooser and dragging on the region overlay.

#include "Printers.h"
#include "XPattern.h"

#include "capture/CaptureService.h"
#include "capture/RegionView.h"
#include "capture/RegionWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <ostream>

namespace tessaloom::testing {

using Outcome = Result<std::optional<QImage>>;

// The X11 backend on a root window painted with the test pattern, and a capture service
// over it. `x` stays connected for tests that put windows of their own on the screen.
class PatternScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TESSALOOM_SCREEN_BACKEND", "x11");
        backend = ScreenBackend::create();
        ASSERT_EQ(backend->name(), "x11");
        paintRootPattern(x.get());
        service = std::make_unique<CaptureService>(*backend);
    }

    struct Disconnect {
        void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> x{xcb_connect(nullptr, nullptr)};
    std::unique_ptr<ScreenBackend> backend;
    std::unique_ptr<CaptureService> service;
};

// Answers the next chooser: records its title and items and presses "Capture" with
// item `index` chosen, or "Cancel" when there is no index.
struct ChooserAnswer {
    std::optional<int> index;
    QStringList items;
    QString title;
    bool shown = false;

    void arm()
    {
        QTimer::singleShot(20, [this] { answer(); });
    }

    void answer()
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(20, [this] { answer(); });
            return;
        }
        shown = true;
        auto *combo = dialog->findChild<QComboBox *>();
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        title = dialog->findChild<QLabel *>()->text();
        const auto buttons = dialog->findChild<QDialogButtonBox *>()->buttons();
        for (QAbstractButton *button : buttons)
            if (button->text() == (index ? "Capture" : "Cancel")) {
                if (index)
                    combo->setCurrentIndex(*index);
                button->click();
                return;
            }
    }
};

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
    return QCoro::waitFor(service.capture(QStringLiteral("region")));
}

} // namespace tessaloom::testing
