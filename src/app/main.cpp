// SPDX-License-Identifier: GPL-3.0-or-later
// The tessaloom executable: reads what it was started to do and hands over.

#include "app/Application.h"
#include "app/ChannelClient.h"
#include "app/CommandChannel.h"
#include "app/CommandLine.h"
#include "app/HistoryLock.h"
#include "app/QuitSignals.h"
#include "app/ScreenshotToFile.h"
#include "app/SmokeModeRunner.h"
#include "base/MemoryPolicy.h"
#include "storage/CapturePaths.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>

using namespace tessaloom;

namespace {

int printError(const QString &text)
{
    std::fprintf(stderr, "tessaloom: %s\n", qPrintable(text));
    return 1;
}

// A later process hands its command to the running instance and ends.
int forward(int argc, char **argv, AppCommand command)
{
    QCoreApplication app(argc, argv);
    if (const Result<void> sent = CommandChannel::send(command); !sent)
        return printError(sent.error().description);
    return 0;
}

// The history is another instance's: one on this display gets the command, through the
// channel it noted in the history's lock; otherwise this process says who holds the
// history and ends.
int handOver(const HistoryLock::Holder &holder, AppCommand command)
{
    if (!holder.address.isEmpty() && holder.displayKey == QString::fromStdString(channel::displayKey())
        && CommandChannel::send(holder.address, command))
        return 0;
    const QString who = holder.process.isEmpty()
                            ? QStringLiteral("another process")
                            : QStringLiteral("process %1 on display %2").arg(holder.process, holder.display);
    return printError(QStringLiteral("Tessaloom already runs for this capture history (%1); quit it there before "
                                     "starting it here.")
                          .arg(who));
}

int runApplication(int argc, char **argv, AppCommand command)
{
    // Qt would abort without a display to open; say what is missing instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return printError(
            QStringLiteral("no display to show Tessaloom on (neither DISPLAY nor WAYLAND_DISPLAY is set)"));
    if (CommandChannel::heldElsewhere())
        return forward(argc, argv, command);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaloom"));
    QApplication::setApplicationVersion(QStringLiteral(TESSALOOM_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tessaloom"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tessaloom")));
    // Closing windows never quits: the application lives in the tray until Quit.
    QApplication::setQuitOnLastWindowClosed(false);

    auto claimed = CommandChannel::claim();
    if (claimed && !claimed->has_value()) {
        // Another instance won the race to start.
        if (const Result<void> sent = CommandChannel::send(command); !sent)
            return printError(sent.error().description);
        return 0;
    }
    if (!claimed)
        printError(QStringLiteral("other processes cannot reach this instance: ") + claimed.error().description);
    const std::unique_ptr<CommandChannel> channel = claimed ? std::move(**claimed) : nullptr;

    // One writer per history, whatever channel each process found: a second instance
    // hands its command to the first when it can reach it, and otherwise ends.
    auto historyLock = HistoryLock::take(CapturePaths::historyRoot(), channel ? channel->address() : QString());
    if (!historyLock)
        printError(QStringLiteral("cannot lock the capture history against a second Tessaloom: ")
                   + historyLock.error().description);
    else if (const auto *holder = std::get_if<HistoryLock::Holder>(&*historyLock))
        return handOver(*holder, command);

    Application application;
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::requested, &application, [&] { application.quit(); });
    // The desktop session ending takes the same path as Quit.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &application, [&] { application.settleEditors(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &application, [&] { application.settleEditors(); });
    if (channel)
        QObject::connect(channel.get(), &CommandChannel::received, &application, &Application::run);
    QTimer::singleShot(0, &application, [&application, command] {
        application.launch();
        if (command != AppCommand::show && command != AppCommand::history)
            application.run(command);
    });
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread starts: the allocator settings apply to the arenas made later.
    MemoryPolicy::applyForLargeImages();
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
    case CommandLine::Mode::screenshotToFile:
        return runScreenshotToFile(argc, argv, commandLine.screen, commandLine.output);
    case CommandLine::Mode::application:
        break;
    }
    return runApplication(argc, argv, commandLine.command);
}
