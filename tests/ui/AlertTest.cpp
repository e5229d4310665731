// SPDX-License-Identifier: GPL-3.0-or-later
// The application's alerts as the window manager and the screenshot flow treat them:
// wide enough for their titles, and still waiting for the answer after being hidden
// and shown again, as every window of ours is around a screenshot.

#include "ui/Alert.h"
#include "ui/RecordingAlerts.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace tessaloom;

namespace {

// Runs `act` on the next modal dialog once it is shown.
void whenModal(std::function<void(QDialog &)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
        if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()); modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(*modal);
        }
    });
    timer->start();
}

TEST(Alerts, AreWideEnoughForTheWindowManagerToShowTheirTitles)
{
    struct Case {
        const char *what;
        std::function<void()> run;
    };
    RecordingAlerts recording;
    const std::vector<Case> cases{
        {"a short message", [] { showAlert(QStringLiteral("No capturable windows or displays are available.")); }},
        {"the recording's longest title",
         [&] { QCoro::waitFor(recording.unrecoverable(QStringLiteral("/tmp/Recording.mp4"))); }},
        {"a plain dialog",
         [] {
             QDialog dialog;
             dialog.setWindowTitle(QStringLiteral("Rename Screenshot"));
             auto *layout = new QVBoxLayout(&dialog);
             layout->addWidget(new QLineEdit(&dialog));
             runModal(dialog);
         }},
    };
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int width = 0;
        QString title;
        whenModal([&](QDialog &dialog) {
            width = dialog.width();
            title = dialog.windowTitle();
            dialog.reject();
        });
        c.run();
        EXPECT_GE(width, 360) << "a sliver of an alert";
        // The title bar also holds the window's icon and buttons.
        EXPECT_GE(width, QFontMetrics(titleFont).horizontalAdvance(title) + 100) << title.toStdString();
    }
}

TEST(Alerts, AHiddenAlertStillWaitsForItsAnswer)
{
    bool answeredAfterShownAgain = false;
    whenModal([&](QDialog &alert) {
        // What a screenshot does: hidden, then, once the event loop has run, shown.
        alert.hide();
        QTimer::singleShot(0, &alert, [&alert, &answeredAfterShownAgain] {
            alert.show();
            answeredAfterShownAgain = true;
            alert.accept();
        });
    });
    showAlert(QStringLiteral("Something to read."));
    EXPECT_TRUE(answeredAfterShownAgain) << "hiding the alert answered it";
}

} // namespace
