// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the command-line parser. The input is the argument vector with
// a zero byte after each argument (the first is the program path). Besides not crashing,
// every parse must be consistent with what it was given: a problem exactly when the
// line is invalid, a smoke run only for a switch that was there, a command word that was
// given, and an output file whose name is the very bytes of its argument.

#include "app/CommandLine.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tessaloom;

namespace {

[[noreturn]] void failed(const char *what, const std::vector<std::string> &arguments)
{
    std::fprintf(stderr, "command line parse broke: %s\narguments:", what);
    for (const std::string &argument : arguments)
        std::fprintf(stderr, " [%s]", argument.c_str());
    std::fprintf(stderr, "\n");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> arguments;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    if (!current.empty() || arguments.empty())
        arguments.push_back(current);
    std::vector<const char *> pointers;
    for (const std::string &argument : arguments)
        pointers.push_back(argument.c_str());

    const CommandLine line = CommandLine::parse(pointers);
    if (!(CommandLine::parse(pointers) == line))
        failed("two parses of one line differ", arguments);
    if ((line.mode == CommandLine::Mode::invalid) != !line.problem.isEmpty())
        failed("a problem is named exactly when the line is invalid", arguments);

    const auto given = [&](const std::string &word) {
        return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
    };
    switch (line.mode) {
    case CommandLine::Mode::recordingSmoke:
        if ((line.smokeSeconds != 10 && line.smokeSeconds != 60) || !given("--recording-smoke"))
            failed("smoke run", arguments);
        break;
    case CommandLine::Mode::screenshotToFile: {
        if (line.output.isEmpty() || line.screen < 0 || line.screen >= 64 || !given("display"))
            failed("screenshot to file", arguments);
        // The file written is the one named, byte for byte.
        const QByteArray name = QFile::encodeName(line.output);
        if (!given(name.toStdString()))
            failed("the output file name is not the argument's bytes", arguments);
        break;
    }
    case CommandLine::Mode::application:
        if (int(line.command) < int(AppCommand::show) || int(line.command) > int(AppCommand::quit))
            failed("command out of range", arguments);
        if (line.command != AppCommand::show && !given(commandWord(line.command).toStdString()))
            failed("a command that was not given", arguments);
        break;
    case CommandLine::Mode::help:
    case CommandLine::Mode::version:
    case CommandLine::Mode::invalid:
        break;
    }
    return 0;
}
