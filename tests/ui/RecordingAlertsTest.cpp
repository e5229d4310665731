// SPDX-License-Identifier: GPL-3.0-or-later
// The recording's alerts as a user meets them: the display chooser and the countdown
// answered with keys or closed by a stop, the failure alert and its "Copy Details",
// and the answers of the "saved" alert.

#include "ui/RecordingAlerts.h"

#include "Printers.h"
#include "platform/ScreenError.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessaloom;

namespace {

// Runs `task` until its alert is up, lets `act` answer it, and returns the answer.
template <typename T>
T answered(RecordingAlerts &alerts, QCoro::Task<T> task, const std::function<void(AlertDialog &)> &act)
{
    // Polls for up to 5000 ms until the alert is visible; a timeout is recorded as a failure, but
    // the helper goes on and skips `act` when there is no alert, so the task is still awaited
    // below.
    EXPECT_TRUE(QTest::qWaitFor([&] { return alerts.current() && alerts.current()->isVisible(); }, 5000));
    if (alerts.current())
        act(*alerts.current());
    // The task is awaited only after `act` has run, so the value returned is the answer `act`
    // gave; waitFor keeps the event loop running until the task finishes.
    return QCoro::waitFor(std::move(task));
}

// The key is sent to the dialog itself, so the dialog's own key handling decides what Return and
// Escape mean.
void key(AlertDialog &alert, Qt::Key key) { QTest::keyClick(&alert, key); }

TEST(RecordingAlerts, TheChooserAnswersWithTheSelectedDisplayOrNothing)
{
    RecordingAlerts alerts;
    const QStringList items = {"Display 1 — DP-1", "Display 2 — HDMI-1"};
    // This pass checks the chooser's texts and then picks the second display by setting index 1
    // directly, so Return answers with that index and not with the item's text.
    const auto chosen = answered(alerts, alerts.chooseDisplay(items), [&](AlertDialog &alert) {
        EXPECT_EQ(alert.messageLabel()->text(), QStringLiteral("Record Display"));
        EXPECT_EQ(alert.informativeLabel()->text(), QStringLiteral("Silent video • up to 1920 pixels • 30 fps"));
        EXPECT_EQ(alert.button(0)->text(), QStringLiteral("Record"));
        EXPECT_EQ(alert.button(1)->text(), QStringLiteral("Cancel"));
        auto *list = alert.findChild<QComboBox *>(QStringLiteral("displays"));
        ASSERT_TRUE(list);
        // The list's size is fixed at 340 by 28 pixels, whatever the length of its items.
        EXPECT_EQ(list->size(), QSize(340, 28));
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->itemText(1), items[1]);
        list->setCurrentIndex(1);
        key(alert, Qt::Key_Return);
    });
    EXPECT_EQ(chosen, std::optional<int>(1));

    // The arrow keys choose the display before Return records.
    const auto keyed = answered(alerts, alerts.chooseDisplay(items), [](AlertDialog &alert) {
        // If nothing has focus, the keys go to the alert itself and the check below reports that;
        // otherwise Down moves from the first display to the second, and Return answers with index
        // 1.
        QWidget *focus = alert.focusWidget() ? alert.focusWidget() : &alert;
        EXPECT_NE(focus, &alert) << "nothing in the chooser has the keyboard";
        QTest::keyClick(focus, Qt::Key_Down);
        QTest::keyClick(focus, Qt::Key_Return);
    });
    EXPECT_EQ(keyed, std::optional<int>(1));

    // The user's Escape and an outside abort() both give nullopt, so the caller cannot tell a
    // cancel from a stop.
    EXPECT_EQ(answered(alerts, alerts.chooseDisplay(items), [](AlertDialog &alert) { key(alert, Qt::Key_Escape); }),
              std::nullopt);
    // abort() is called while the chooser is up, as a stop arriving during the choice would be,
    // and it closes the open alert without a key.
    EXPECT_EQ(answered(alerts, alerts.chooseDisplay(items), [&](AlertDialog &) { alerts.abort(); }), std::nullopt);
}

TEST(RecordingAlerts, TheCountdownCountsDownOrIsCancelled)
{
    RecordingAlerts alerts;
    // The countdown's task answers false when it is cut short by Escape or abort(), and true only
    // when it runs out.
    EXPECT_FALSE(answered(alerts, alerts.countdown(), [](AlertDialog &alert) {
        EXPECT_EQ(alert.messageLabel()->text(), QStringLiteral("Recording starts in 3"));
        EXPECT_EQ(alert.informativeLabel()->text(), QStringLiteral("Press Escape to cancel."));
        key(alert, Qt::Key_Escape);
    }));
    EXPECT_FALSE(answered(alerts, alerts.countdown(), [&](AlertDialog &) { alerts.abort(); }));

    QStringList seen;
    // The loop samples the message every 20 ms and records a text only when it differs from the
    // last one, so the trace holds each step once however often it is polled; "closed" comes from
    // the finished signal.
    EXPECT_TRUE(answered(alerts, alerts.countdown(), [&](AlertDialog &alert) {
        QObject::connect(&alert, &QDialog::finished, [&] { seen << QStringLiteral("closed"); });
        // The alert goes away with the countdown's task once it closed.
        const QPointer<AlertDialog> open(&alert);
        // The QPointer turns null once the dialog is destroyed, so the loop also ends when the
        // alert is deleted rather than merely hidden.
        while (open && open->isVisible()) {
            if (seen.isEmpty() || seen.back() != open->messageLabel()->text())
                seen << open->messageLabel()->text();
            QTest::qWait(20);
        }
    }));
    // Three counts in order and then "closed" show that every step was shown for at least one 20
    // ms sample and that the dialog finished only after the last count.
    EXPECT_EQ(seen, (QStringList{"Recording starts in 3", "Recording starts in 2", "Recording starts in 1", "closed"}));
}

TEST(RecordingAlerts, TheFailureAlertShowsAndCopiesItsDetails)
{
    // A system stop with no underlying cause gets fixed advice in place of its own message,
    // "Gone.".
    const RecordingFailure stopped{QStringLiteral("Screen capture stream"),
                                   screenError(ScreenErrorCode::streamStoppedBySystem, QStringLiteral("Gone."))};
    EXPECT_EQ(RecordingAlerts::failureFirstLine(stopped),
              QStringLiteral("The display server stopped screen capture. Close memory-heavy applications and retry."));
    // The desktop's screen sharing (portal, PipeWire) says what stopped in its own words.
    const RecordingFailure castEnded{
        QStringLiteral("Screen capture stream"),
        screenError(ScreenErrorCode::streamStoppedBySystem, QStringLiteral("The desktop's screen sharing stopped."),
                    Error(pipeWireErrorDomain, 1, QStringLiteral("the stream was disconnected")))};
    // With a PipeWire error as its cause, the same code yields the error's own message instead of
    // the advice.
    EXPECT_EQ(RecordingAlerts::failureFirstLine(castEnded), QStringLiteral("The desktop's screen sharing stopped."));
    const RecordingFailure other{QStringLiteral("Finalize MP4"),
                                 Error(ErrorDomain::posix, 28, QStringLiteral("No space left on device"))};
    // Any other error, here POSIX error 28, shows its message unchanged.
    EXPECT_EQ(RecordingAlerts::failureFirstLine(other), QStringLiteral("No space left on device"));

    RecordingAlerts alerts;
    const QString note = QStringLiteral("An incomplete file is retained at /tmp/x.mp4");
    // The clipboard is preset so the test can tell whether answering with OK copied anything.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    answered(alerts, alerts.showFailure(other, note), [&](AlertDialog &alert) {
        EXPECT_EQ(alert.messageLabel()->text(), QStringLiteral("Recording could not complete"));
        // The informative text is the first line, a newline, and then the note about the retained
        // file.
        EXPECT_EQ(alert.informativeLabel()->text(), QStringLiteral("No space left on device\n") + note);
        auto *details = alert.findChild<QPlainTextEdit *>(QStringLiteral("details"));
        ASSERT_TRUE(details);
        EXPECT_EQ(details->toPlainText(), other.details());
        EXPECT_TRUE(details->isReadOnly());
        EXPECT_TRUE(details->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(alert.button(0)->text(), QStringLiteral("OK"));
        key(alert, Qt::Key_Return);
    });
    // OK, which Return triggers, leaves the clipboard untouched.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    answered(alerts, alerts.showFailure(other, note), [](AlertDialog &alert) {
        EXPECT_EQ(alert.button(1)->text(), QStringLiteral("Copy Details"));
        alert.button(1)->click();
    });
    // Copy Details puts the full details, a newline and the note on the clipboard; the first line
    // alone is not copied.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), other.details() + QLatin1Char('\n') + note);
}

TEST(RecordingAlerts, TheSavedAlertAnswers)
{
    using Answer = RecordingPrompts::SavedAnswer;
    RecordingAlerts alerts;
    // Buttons 0, 1 and 2 map to done, openVideo and showInFolder; each case opens a new alert.
    const std::pair<int, Answer> cases[] = {{0, Answer::done}, {1, Answer::openVideo}, {2, Answer::showInFolder}};
    for (const auto &[button, expected] : cases) {
        const Answer answer =
            answered(alerts, alerts.saved(QStringLiteral("Recording-2026-01-02-030405.mp4")), [&](AlertDialog &alert) {
                EXPECT_EQ(alert.messageLabel()->text(), QStringLiteral("Recording saved in Downloads"));
                EXPECT_EQ(alert.informativeLabel()->text(), QStringLiteral("Recording-2026-01-02-030405.mp4"));
                EXPECT_EQ(alert.button(2)->text(), QStringLiteral("Show in Folder"));
                alert.button(button)->click();
            });
        EXPECT_EQ(answer, expected);
    }
}

} // namespace
