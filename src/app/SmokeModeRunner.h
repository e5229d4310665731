// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace tessaloom {

// Writes one line to standard output at once (the smoke mode's verdicts are read by
// scripts while the process runs).
void printLine(const QString &line);

// Runs the recording smoke mode for `seconds` on the main thread of a QCoreApplication,
// prints the failure line when it does not pass, and ends the event loop with exit
// status 0 on a pass and 1 otherwise.
QCoro::Task<> runSmokeMode(int seconds);

} // namespace tessaloom
