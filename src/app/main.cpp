// SPDX-License-Identifier: GPL-3.0-or-later
// The tessaloom executable: reads what it was started to do and hands over.

#include "app/CommandLine.h"
#include "app/SmokeModeRunner.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace tessaloom;

int main(int argc, char **argv)
{
    const CommandLine commandLine = CommandLine::parse({argv, size_t(argc)});
    switch (commandLine.mode) {
    case CommandLine::Mode::invalid:
        std::fprintf(stderr, "tessaloom: %s\n\n%s", qPrintable(commandLine.problem), qPrintable(CommandLine::usage()));
        return 2;
    case CommandLine::Mode::help:
        printLine(CommandLine::usage().chopped(1));
        return 0;
    case CommandLine::Mode::version:
        printLine(QStringLiteral("Tessaloom " TESSALOOM_VERSION));
        return 0;
    case CommandLine::Mode::recordingSmoke: {
        // No GUI application object: the smoke mode must run, and report, where no
        // display can be opened.
        QCoreApplication app(argc, argv);
        QTimer::singleShot(0, &app, [seconds = commandLine.smokeSeconds] { runSmokeMode(seconds); });
        return app.exec();
    }
    case CommandLine::Mode::application:
    case CommandLine::Mode::screenshotToFile:
        break;
    }
    printLine(QStringLiteral("Tessaloom: only the recording smoke test is available yet; "
                             "run \"tessaloom --recording-smoke 10\" (or 60)."));
    return 0;
}
