// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QString>

namespace tessaloom {

// Starting Tessaloom when the user logs in, through the desktop's XDG autostart
// folder: the entry ~/.config/autostart/tessaloom.desktop (under $XDG_CONFIG_HOME), named
// like the installed application entry, runs the public `tessaloom` command found
// through PATH, as the installed entry does: never the path of the running binary, which
// may be the program behind the launcher or a build folder that moves or goes away.
// Main thread; the settings window reads and switches it.
namespace Autostart {

// The command the entry runs.
inline const QString launcher = QStringLiteral("tessaloom");

QString entryPath();
// Whether our entry is there and not switched off ("Hidden=true" by a session
// manager's own settings).
bool isEnabled();
// Writes the entry atomically, or removes it. Anything but a regular file or a link at
// the entry's place is left alone and reported.
Result<void> setEnabled(bool on, const QString &program = launcher);

// The desktop-entry text that starts `program` in the background.
QString entryText(const QString &program);

} // namespace Autostart
} // namespace tessaloom
