// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <span>

namespace tessaloom {

// A command the running application carries out, whether it came from the tray menu,
// a shortcut or another process's command line.
enum class AppCommand {
    // Start, or bring the history window forward when already running.
    show,
    region,
    window,
    display,
    record,
    history,
    settings,
    quit,
};

// The word that names a command on the command line and on the command channel.
QString commandWord(AppCommand command);
std::optional<AppCommand> commandFromWord(QStringView word);

// What the process was started to do, read from its arguments before any Qt object
// exists (the smoke mode must not create a GUI application object). Called once from
// main().
//
//   tessaloom                            start, or bring the history window forward
//   tessaloom region | window | display  take a screenshot in the running instance
//   tessaloom record                     start, stop, cancel or save a recording
//   tessaloom history | settings | quit
//   tessaloom display --output FILE [--screen N]
//                                        one PNG of a screen to FILE ("-": standard
//                                        output), without tray or history
//   tessaloom --help | --version
//   tessaloom --recording-smoke 10|60    record the first display, print a verdict
struct CommandLine {
    enum class Mode {
        // The tray application, carrying out `command` (in this process when it is
        // the first instance, else in the running one).
        application,
        // Record the first display for `smokeSeconds` seconds without any interface
        // and print a verdict line.
        recordingSmoke,
        // One screenshot of screen `screen` written to `output`.
        screenshotToFile,
        help,
        version,
        // The arguments make no sense; `problem` says why.
        invalid,
    };

    Mode mode = Mode::application;
    AppCommand command = AppCommand::show;
    int smokeSeconds = 0;
    QString output;
    // Zero-based index into the displays in the backend's order.
    int screen = 0;
    QString problem;

    // The smoke switch is looked at first: the first "--recording-smoke" among the
    // arguments (the program path included), followed by a base-10 whole number — an
    // optional sign, then ASCII digits only, within 64 bits — equal to 10 or 60, starts
    // the smoke mode. Anything else about it means a normal launch: the switch and the
    // argument after it are then passed over, like every later occurrence.
    static CommandLine parse(std::span<const char *const> arguments);

    // The text printed for --help and, on standard error, after a bad command line.
    static QString usage();

    bool operator==(const CommandLine &) const = default;
};

} // namespace tessaloom
