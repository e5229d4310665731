// SPDX-License-Identifier: GPL-3.0-or-later
// The tessaloom executable: reads what it was started to do and hands over. Until the
// tray application exists, it offers only the recording smoke mode:
// "tessaloom --recording-smoke 10" (or 60).

#include "app/CommandLine.h"
#include "app/SmokeModeRunner.h"

#include <QCoreApplication>
#include <QTimer>

using namespace tessaloom;

int main(int argc, char **argv)
{
    const CommandLine commandLine = CommandLine::parse({argv, size_t(argc)});
    if (commandLine.mode == CommandLine::Mode::interactive) {
        printLine(QStringLiteral("Tessaloom: only the recording smoke test is available yet; "
                                 "run \"tessaloom --recording-smoke 10\" (or 60)."));
        return 0;
    }
    // No GUI application object: the smoke mode must run, and report, where no
    // display can be opened.
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [seconds = commandLine.smokeSeconds] { runSmokeMode(seconds); });
    return app.exec();
}
