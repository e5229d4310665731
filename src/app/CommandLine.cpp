// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace tessaloom {
namespace {

constexpr std::string_view smokeSwitch = "--recording-smoke";

// The whole of `text` as a whole number, or nothing. from_chars takes a leading '-'
// itself but never a '+' or white space, so the sign is checked here.
std::optional<long long> wholeNumber(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

CommandLine CommandLine::parse(std::span<const char *const> arguments)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == nullptr || std::string_view(arguments[i]) != smokeSwitch)
            continue;
        if (i + 1 >= arguments.size() || arguments[i + 1] == nullptr)
            return {};
        const std::optional<long long> seconds = wholeNumber(arguments[i + 1]);
        if (seconds == 10 || seconds == 60)
            return {Mode::recordingSmoke, int(*seconds)};
        return {};
    }
    return {};
}

} // namespace tessaloom
