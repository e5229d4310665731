// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessaloom;

namespace {

CommandLine parsed(std::vector<const char *> arguments)
{
    // Prepends a program path as a real argv would have. The last test shows parse also accepts a
    // list without one.
    arguments.insert(arguments.begin(), "/usr/bin/tessaloom");
    return CommandLine::parse(arguments);
}

std::string joined(const std::vector<const char *> &arguments)
{
    std::string text;
    for (const char *argument : arguments)
        text += std::string(text.empty() ? "" : " ") + '[' + argument + ']';
    return text;
}

} // namespace

TEST(CommandLine, SmokeModeOnlyForTenOrSixtyAfterTheFirstSwitch)
{
    // A default CommandLine is what every rejected smoke value is expected to equal.
    const CommandLine interactive;
    const auto smoke = [](int seconds) {
        CommandLine line;
        line.mode = CommandLine::Mode::recordingSmoke;
        line.smokeSeconds = seconds;
        return line;
    };
    // Only 10 or 60 in plain ASCII decimal start smoke mode, with at most one '+' and any leading
    // zeros. Spaces, signs, hex, other digits and overflowing values do not. Once a first switch
    // is rejected, a later one does not count.
    const struct {
        std::vector<const char *> arguments;
        CommandLine expected;
    } cases[] = {
        {{"--recording-smoke", "10"}, smoke(10)},
        {{"--recording-smoke", "60"}, smoke(60)},
        {{"--recording-smoke", "+10"}, smoke(10)},
        {{"--recording-smoke", "0060"}, smoke(60)},
        {{"other", "--recording-smoke", "10", "more"}, smoke(10)},
        {{"--recording-smoke", "30"}, interactive},
        {{"--recording-smoke", "5"}, interactive},
        {{"--recording-smoke", "-10"}, interactive},
        {{"--recording-smoke", "-0"}, interactive},
        {{"--recording-smoke", "ten"}, interactive},
        {{"--recording-smoke", "10s"}, interactive},
        {{"--recording-smoke", " 10"}, interactive},
        {{"--recording-smoke", "10 "}, interactive},
        {{"--recording-smoke", "+-10"}, interactive},
        {{"--recording-smoke", "++10"}, interactive},
        {{"--recording-smoke", "0x0a"}, interactive},
        {{"--recording-smoke", "\xd9\xa1\xd9\xa0"}, interactive}, // Arabic-Indic digits
        {{"--recording-smoke", "99999999999999999999"}, interactive},
        {{"--recording-smoke", "18446744073709551626"}, interactive}, // 2^64 + 10
        {{"--recording-smoke", ""}, interactive},
        {{"--recording-smoke"}, interactive},
        {{"--recording-smoke", "5", "--recording-smoke", "10"}, interactive},
        {{}, interactive},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const CommandLine got = parsed(c.arguments);
        // The whole object is compared, so a rejected value must leave every field at its default.
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CommandLine, CommandsAndTheOneShotForm)
{
    using Mode = CommandLine::Mode;
    // The defaults of the command, output and screen fields are what cases that don't set them
    // expect.
    const struct {
        std::vector<const char *> arguments;
        Mode mode;
        AppCommand command = AppCommand::show;
        const char *output = "";
        // Expected as a zero-based index: "--screen 2" gives 1, while "0" and "-1" are rejected.
        int screen = 0;
    } cases[] = {
        {{}, Mode::application},
        {{"region"}, Mode::application, AppCommand::region},
        {{"window"}, Mode::application, AppCommand::window},
        {{"display"}, Mode::application, AppCommand::display},
        {{"record"}, Mode::application, AppCommand::record},
        {{"history"}, Mode::application, AppCommand::history},
        {{"settings"}, Mode::application, AppCommand::settings},
        {{"quit"}, Mode::application, AppCommand::quit},
        {{"--help"}, Mode::help},
        {{"-h"}, Mode::help},
        {{"--version"}, Mode::version},
        {{"display", "--output", "shot.png"}, Mode::screenshotToFile, AppCommand::show, "shot.png", 0},
        {{"display", "--output", "-"}, Mode::screenshotToFile, AppCommand::show, "-", 0},
        {{"display", "--screen", "2", "--output", "a b.png"}, Mode::screenshotToFile, AppCommand::show, "a b.png", 1},
        {{"display", "--output", "--screen"}, Mode::screenshotToFile, AppCommand::show, "--screen", 0},
        {{"display", "--output", "caf\xc3\xa9.png"}, Mode::screenshotToFile, AppCommand::show, "caf\xc3\xa9.png", 0},
        // A smoke switch that does not start the smoke mode is passed over with its value.
        {{"--recording-smoke", "30", "region"}, Mode::application, AppCommand::region},
        {{"show"}, Mode::invalid},
        {{"Region"}, Mode::invalid},
        {{"region", "window"}, Mode::invalid},
        {{"quit", "now"}, Mode::invalid},
        {{"--output", "x.png"}, Mode::invalid},
        {{"display", "--output"}, Mode::invalid},
        {{"display", "--output", ""}, Mode::invalid},
        // Not UTF-8: as text it would name another file.
        {{"display", "--output", "caf\xe9.png"}, Mode::invalid},
        {{"display", "--screen", "1"}, Mode::invalid},
        {{"display", "--output", "a", "--output", "b"}, Mode::invalid},
        {{"display", "--output", "a", "--screen", "0"}, Mode::invalid},
        {{"display", "--output", "a", "--screen", "-1"}, Mode::invalid},
        {{"display", "--output", "a", "--screen", "one"}, Mode::invalid},
        {{"display", "--output", "a", "--screen", "1", "--screen", "2"}, Mode::invalid},
        {{"display", "--output", "a", "--verbose"}, Mode::invalid},
        {{"--help", "region"}, Mode::invalid},
        {{"--version", "x"}, Mode::invalid},
        {{"10", "--recording-smoke"}, Mode::invalid},
        {{"--frobnicate"}, Mode::invalid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const CommandLine got = parsed(c.arguments);
        EXPECT_EQ(got.mode, c.mode);
        // Invalid lines only need a non-empty problem, and their other fields are not checked.
        if (c.mode == Mode::invalid) {
            EXPECT_FALSE(got.problem.isEmpty());
            continue;
        }
        EXPECT_EQ(got.command, c.command);
        EXPECT_EQ(got.output.toStdString(), c.output);
        EXPECT_EQ(got.screen, c.screen);
    }
}

TEST(CommandLine, CommandWordsRoundTrip)
{
    for (AppCommand command : {AppCommand::show, AppCommand::region, AppCommand::window, AppCommand::display,
                               AppCommand::record, AppCommand::history, AppCommand::settings, AppCommand::quit})
        EXPECT_EQ(commandFromWord(commandWord(command)), command);
    EXPECT_EQ(commandFromWord(u""), std::nullopt);
    // The word must match exactly: an empty word and one with a trailing newline both give no
    // command.
    EXPECT_EQ(commandFromWord(u"region\n"), std::nullopt);
}

TEST(CommandLine, TheProgramPathItselfCanBeTheSwitch)
{
    const char *arguments[] = {"--recording-smoke", "60"};
    // The array starts with the switch itself, with no program path in front.
    const CommandLine got = CommandLine::parse(arguments);
    EXPECT_EQ(got.mode, CommandLine::Mode::recordingSmoke);
    EXPECT_EQ(got.smokeSeconds, 60);
}
