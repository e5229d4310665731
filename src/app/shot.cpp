// SPDX-License-Identifier: GPL-3.0-or-later
// tessaloom-shot: "tessaloom display --output FILE [--screen N]" in a program that loads
// only what a screenshot needs (Qt's core, D-Bus and image code, the screen backends, the
// PNG writer), not the editor, the widgets or FFmpeg: a one-shot starts in a fraction of
// the full program's time. The tessaloom command runs it for that form; any other
// command line is handed to the full program.

#include "app/CommandLine.h"
#include "app/ScreenshotToFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    using namespace tessaloom;
    const CommandLine commandLine = CommandLine::parse({argv, size_t(argc)});
    if (commandLine.mode == CommandLine::Mode::screenshotToFile)
        return runScreenshotToFile(argc, argv, commandLine.screen, commandLine.output);
    // Not a one-shot after all: the full program beside this one says what is wrong.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = length > 0 ? std::string(self, size_t(length)) : std::string();
    program = program.substr(0, program.rfind('/') + 1) + "tessaloom-app";
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "tessaloom: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
}
