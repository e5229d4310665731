// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RecordingAlerts.h"

#include "platform/ScreenError.h"
#include "ui/ShowInFolder.h"

#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace tessaloom {

// current_ is never cleared here; being a QPointer, it turns null when the alert, a local of the
// calling coroutine, is destroyed.
QCoro::Task<int> RecordingAlerts::run(AlertDialog &alert)
{
    current_ = &alert;
    const int answer = co_await alert.run();
    co_return answer;
}

// Record answers 0 and Cancel 1; Escape, the close button and abort() also answer 1, and every
// answer but 0 gives no display.
QCoro::Task<std::optional<int>> RecordingAlerts::chooseDisplay(QStringList items)
{
    AlertDialog alert(QStringLiteral("Record Display"), QStringLiteral("Silent video • up to 1920 pixels • 30 fps"),
                      {QStringLiteral("Record"), QStringLiteral("Cancel")});
    alert.setEscapeButton(1);
    // The list stays alive across the co_await because the alert, which takes it over, lives until
    // this coroutine ends.
    auto *list = new QComboBox;
    list->setObjectName(QStringLiteral("displays"));
    list->addItems(items);
    list->setFixedSize(340, 28);
    alert.setAccessory(list);
    // The arrow keys choose the display at once; Return still records.
    list->setFocus();
    // Like current_, abortable_ is left to turn null when the alert goes away, after which abort()
    // does nothing.
    abortable_ = &alert;
    const int answer = co_await run(alert);
    if (answer != 0)
        co_return std::nullopt;
    // With an empty items list the combo box has no current item, and choosing Record gives -1.
    co_return list->currentIndex();
}

// Cancel is button 0 and the escape button; the timer ends the countdown with done(firstButtonCode
// + 1), the index 1 that means go.
QCoro::Task<bool> RecordingAlerts::countdown()
{
    AlertDialog alert(QStringLiteral("Recording starts in 3"), QStringLiteral("Press Escape to cancel."),
                      {QStringLiteral("Cancel")});
    alert.setWindowTitle(QStringLiteral("Recording countdown"));
    // Traced: ticks at 1, 2 and 3 seconds set left to 2, 1 and 0; the last tick shows 0 and closes
    // the alert at once.
    int left = 3;
    QTimer tick;
    // Coarse timers may fire 5 % early, which would shorten the countdown.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(std::chrono::seconds(1));
    // Captured by reference, left and alert live in the coroutine frame until it completes.
    QObject::connect(&tick, &QTimer::timeout, &alert, [&] {
        --left;
        alert.setMessage(QStringLiteral("Recording starts in %1").arg(left));
        if (left == 0)
            alert.done(AlertDialog::firstButtonCode + 1);
    });
    tick.start();
    abortable_ = &alert;
    const int answer = co_await run(alert);
    co_return answer == 1;
}

void RecordingAlerts::abort()
{
    // reject() answers as the escape button: no display for the chooser, false for the countdown.
    if (abortable_)
        abortable_->reject();
}

QString RecordingAlerts::failureFirstLine(const RecordingFailure &failure)
{
    // The desktop's screen sharing (portal and PipeWire) says in its own words what
    // stopped; an X server's lost connection gets the general advice.
    if (isStreamStoppedBySystem(failure.error) && !isFromScreenSharing(failure.error))
        return QStringLiteral("The display server stopped screen capture. Close memory-heavy applications and retry.");
    return failure.error.description;
}

QString RecordingAlerts::copiedDetails(const RecordingFailure &failure, const QString &note)
{
    return failure.details() + QLatin1Char('\n') + note;
}

// Arguments are taken by value so they stay in the coroutine frame across the co_await.
QCoro::Task<> RecordingAlerts::showFailure(RecordingFailure failure, QString note)
{
    // Also where a terminal or the session's journal keeps it.
    std::fprintf(stderr, "tessaloom: the recording could not complete. %s %s\n", qPrintable(failureFirstLine(failure)),
                 qPrintable(note));
    AlertDialog alert(QStringLiteral("Recording could not complete"),
                      failureFirstLine(failure) + QLatin1Char('\n') + note,
                      {QStringLiteral("OK"), QStringLiteral("Copy Details")});
    auto *details = new QPlainTextEdit(failure.details());
    details->setObjectName(QStringLiteral("details"));
    details->setReadOnly(true);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details->setFixedSize(480, 130);
    alert.setAccessory(details);
    // Only Copy Details, index 1, copies, and only after the alert has closed; OK, Escape and
    // closing the window copy nothing.
    if (co_await run(alert) == 1)
        QGuiApplication::clipboard()->setText(copiedDetails(failure, note));
}

QCoro::Task<RecordingPrompts::SavedAnswer> RecordingAlerts::saved(QString fileName)
{
    AlertDialog alert(QStringLiteral("Recording saved in Downloads"), fileName,
                      {QStringLiteral("Done"), QStringLiteral("Open Video"), QStringLiteral("Show in Folder")});
    const int answer = co_await run(alert);
    // Done is 0, Open Video 1 and Show in Folder 2; -1 and any other answer count as done.
    co_return answer == 1 ? SavedAnswer::openVideo : answer == 2 ? SavedAnswer::showInFolder : SavedAnswer::done;
}

QCoro::Task<RecordingPrompts::LeftoverAnswer> RecordingAlerts::unrecoverable(QString keptAt)
{
    AlertDialog alert(QStringLiteral("An interrupted recording could not be recovered"),
                      QStringLiteral("The recording did not finish writing its MP4 data. Its file is kept for "
                                     "inspection at %1. You can keep it there or discard it.")
                          .arg(keptAt),
                      {QStringLiteral("Keep File"), QStringLiteral("Discard"), QStringLiteral("Show in Folder")});
    const int answer = co_await run(alert);
    // With the escape button left at 0, Escape and closing the window keep the file; only the
    // Discard button, index 1, discards it.
    co_return answer == 1 ? LeftoverAnswer::discard : answer == 2 ? LeftoverAnswer::showInFolder : LeftoverAnswer::keep;
}

void RecordingAlerts::openFile(const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void RecordingAlerts::showInFolder(const QString &path) { tessaloom::showInFolder(path); }

} // namespace tessaloom
