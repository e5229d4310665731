// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/RecordingPrompts.h"
#include "ui/AlertDialog.h"

#include <QPointer>

namespace tessaloom {

// The recording's questions and alerts as desktop dialogs (see RecordingPrompts for
// what each one asks): the "Record Display" chooser with its pop-up list, the
// countdown that counts 3, 2, 1 a second apart, the failure alert with its read-only,
// selectable details and "Copy Details", the "saved" alert, and the question about a
// leftover that does not play. Movies open in the default player; "Show in Folder"
// asks the file manager.
//
// Created by the application and used by RecordingService, on the GUI thread.
class RecordingAlerts final : public RecordingPrompts {
public:
    QCoro::Task<std::optional<int>> chooseDisplay(QStringList items) override;
    QCoro::Task<bool> countdown() override;
    void abort() override;
    QCoro::Task<> showFailure(RecordingFailure failure, QString note) override;
    QCoro::Task<SavedAnswer> saved(QString fileName) override;
    QCoro::Task<LeftoverAnswer> unrecoverable(QString keptAt) override;
    void openFile(const QString &path) override;
    void showInFolder(const QString &path) override;

    // The first line of a failure's alert: the error's description, or a plain word
    // about the display server when it stopped the stream.
    static QString failureFirstLine(const RecordingFailure &failure);
    // What "Copy Details" puts on the clipboard.
    static QString copiedDetails(const RecordingFailure &failure, const QString &note);

    // The alert shown now by this object, if any (tests answer it).
    AlertDialog *current() const { return current_; }

private:
    QCoro::Task<int> run(AlertDialog &alert);

    QPointer<AlertDialog> current_;
    // The chooser or countdown, which abort() closes.
    QPointer<AlertDialog> abortable_;
};

} // namespace tessaloom
