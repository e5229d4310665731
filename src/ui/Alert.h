// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace tessaloom {

// The application's one alert: "Tessaloom" as the message, `text` (shown as plain text,
// never as markup, since it may come from a file name or a title) below it, and an OK
// button. Runs modally on the GUI thread and returns when the user dismissed it.
void showAlert(const QString &text, QWidget *parent = nullptr);

// Runs `dialog` application-modal until it is answered (done(), a button, Escape, its
// close button) and returns the result code. Unlike QDialog::exec(), hiding the dialog
// does not answer it: a screenshot hides every window of ours for a moment, this dialog
// included, and shows them again, and what the user was typing must still be there.
// A dialog shown again is brought back in front. GUI thread only.
int runModal(QDialog &dialog);

// Makes `dialog` wide enough for the window manager to show its whole title beside its
// buttons, and never narrower than a comfortable alert. Call it once the title and
// contents are set, before the dialog is shown; runModal() and AlertDialog::run() do.
void makeRoomForTitle(QDialog &dialog);

} // namespace tessaloom
