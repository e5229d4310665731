// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

namespace tessaloom {

// The application's one alert: "Tessaloom" as the message, `text` (shown as plain text,
// never as markup, since it may come from a file name or a title) below it, and an OK
// button. Runs modally on the GUI thread and returns when the user dismissed it.
void showAlert(const QString &text, QWidget *parent = nullptr);

} // namespace tessaloom
