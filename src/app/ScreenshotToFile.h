// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tessaloom {

class ScreenBackend;

// "tessaloom display --output FILE [--screen N]": one PNG of the whole of screen
// `screen` (0-based, in the backend's order) written to `output`, or to standard
// output for "-". No tray, no history, no export. A file is written atomically, so a
// failure leaves what was there before. Where the desktop asks for consent, the first
// run shows its dialog and the answer is remembered as the application remembers it; a
// refusal writes nothing. Runs on the main thread of a QCoreApplication.
QCoro::Task<Result<void>> writeScreenshot(ScreenBackend &backend, int screen, QString output);

// The whole one-shot run: an event loop of its own, the screen backend of this session,
// writeScreenshot(), and a failure's reason on standard error. The exit status: 0 when
// the PNG was written, else 1.
int runScreenshotToFile(int argc, char **argv, int screen, const QString &output);

} // namespace tessaloom
