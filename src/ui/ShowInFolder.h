// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tessaloom {

// Shows `file` selected in the desktop's file manager through the session bus's
// org.freedesktop.FileManager1.ShowItems; where no file manager answers (or no session
// bus runs) the folder holding it is opened instead. Asynchronous, GUI thread.
void showInFolder(const QString &file);

} // namespace tessaloom
