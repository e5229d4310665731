// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QCoro/QCoroTask>

namespace tessaloom {

class ScreenBackend;

// The product's recording smoke mode ("tessaloom --recording-smoke 10"): proves
// without any interface that recording works on this machine. It records the first
// display of `backend` for `seconds` through a RecordingRun into
// Downloads/Tessaloom/Recordings, checks the movie, and prints one verdict line on
// standard output ("PASS: actual display recorded for ..."), preceded by a
// "CAPTURE ERROR: " block for each failure reported while it ran. Fails with the
// error that ended the run; the caller prints it and chooses the exit status.
//
// Runs on the main thread of a QCoreApplication (no GUI application object, so it
// also reports where no display can be opened); suspends while it records. The
// backend must outlive the task.
QCoro::Task<Result<void>> recordingSmokeMode(ScreenBackend &backend, int seconds);

} // namespace tessaloom
