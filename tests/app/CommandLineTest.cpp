// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessaloom;

namespace {

CommandLine parsed(std::vector<const char *> arguments)
{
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
    const CommandLine interactive;
    const struct {
        std::vector<const char *> arguments;
        CommandLine expected;
    } cases[] = {
        {{"--recording-smoke", "10"}, {CommandLine::Mode::recordingSmoke, 10}},
        {{"--recording-smoke", "60"}, {CommandLine::Mode::recordingSmoke, 60}},
        {{"--recording-smoke", "+10"}, {CommandLine::Mode::recordingSmoke, 10}},
        {{"--recording-smoke", "0060"}, {CommandLine::Mode::recordingSmoke, 60}},
        {{"other", "--recording-smoke", "10", "more"}, {CommandLine::Mode::recordingSmoke, 10}},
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
        {{"--recording-smoke=10"}, interactive},
        {{"10", "--recording-smoke"}, interactive},
        {{}, interactive},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const CommandLine got = parsed(c.arguments);
        EXPECT_EQ(got.mode, c.expected.mode);
        EXPECT_EQ(got.smokeSeconds, c.expected.smokeSeconds);
    }
}

TEST(CommandLine, TheProgramPathItselfCanBeTheSwitch)
{
    const char *arguments[] = {"--recording-smoke", "60"};
    EXPECT_EQ(CommandLine::parse(arguments), (CommandLine{CommandLine::Mode::recordingSmoke, 60}));
}
