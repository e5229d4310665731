// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>

namespace tessaloom {

// What the process was started to do, read from its arguments before any Qt object
// exists (the smoke mode must not create a GUI application object). Called once from
// main().
struct CommandLine {
    enum class Mode {
        // The tray application.
        interactive,
        // Record the first display for `smokeSeconds` seconds without any interface and
        // print a verdict line.
        recordingSmoke,
    };

    Mode mode = Mode::interactive;
    int smokeSeconds = 0;

    // The smoke switch: the first "--recording-smoke" among the arguments (the program
    // path included), followed by a base-10 whole number — an optional sign, then ASCII
    // digits only, within 64 bits — equal to 10 or 60. Anything else means a normal
    // launch, and later occurrences of the switch are not looked at.
    static CommandLine parse(std::span<const char *const> arguments);

    bool operator==(const CommandLine &) const = default;
};

} // namespace tessaloom
