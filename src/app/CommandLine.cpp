// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "app/ChannelClient.h"

#include <QFile>
#include <QStringList>

#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaloom {
namespace {

// Checked on the raw arguments before anything else, wherever the switch appears.
constexpr std::string_view smokeSwitch = "--recording-smoke";

// commandWords is indexed by AppCommand's value, so the array must have exactly one entry per
// enumerator, with quit last.
static_assert(channel::commandWords.size() == size_t(AppCommand::quit) + 1, "one word per command");

// The whole of `text` as a whole number, or nothing. from_chars takes a leading '-'
// itself but never a '+' or white space, so the sign is checked here.
std::optional<long long> wholeNumber(std::string_view text)
{
    // After a stripped '+', "+5" gives 5 and "5x", " 5" or an overflowing value give nothing, the
    // last because from_chars then reports an error.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    // Rejects "", "-" and anything whose first digit position is not a digit, which from_chars
    // would otherwise partly accept or skip.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Only the first occurrence of the switch counts, and its next argument must be exactly 10 or 60;
// any other value, or none, gives nothing, and parse() then drops the switch and that argument as
// if absent.
std::optional<int> smokeSwitchSeconds(std::span<const char *const> arguments)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (std::string_view(arguments[i]) != smokeSwitch)
            continue;
        if (i + 1 >= arguments.size())
            return std::nullopt;
        const std::optional<long long> seconds = wholeNumber(arguments[i + 1]);
        if (seconds == 10 || seconds == 60)
            return int(*seconds);
        return std::nullopt;
    }
    return std::nullopt;
}

// Builds the result for every rejected command line; `problem` carries the message shown to the
// user.
CommandLine invalid(QString problem)
{
    CommandLine line;
    line.mode = CommandLine::Mode::invalid;
    line.problem = std::move(problem);
    return line;
}

// The one-shot form's options after "display": --output FILE (required) and
// --screen N (a non-negative whole number, 1-based on the command line). `bytes` holds
// each option as it was given, for the file name, which must name the very file given.
CommandLine screenshotToFile(const QStringList &options, std::span<const std::string_view> bytes)
{
    CommandLine line;
    line.mode = CommandLine::Mode::screenshotToFile;
    bool hasOutput = false;
    bool hasScreen = false;
    // Options come in name/value pairs; an unknown name, a name without a value or a repeated name
    // rejects the whole line.
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString &option = options[i];
        if (option != QLatin1String("--output") && option != QLatin1String("--screen"))
            return invalid(QStringLiteral("unknown option \"%1\"").arg(option));
        if (i + 1 >= options.size())
            return invalid(QStringLiteral("%1 needs a value").arg(option));
        // Advancing i onto the value keeps it aligned with `bytes`, which holds the same arguments
        // at the same indices.
        const QString value = options[++i];
        if (option == QLatin1String("--output")) {
            if (hasOutput)
                return invalid(QStringLiteral("--output given twice"));
            if (value.isEmpty())
                return invalid(QStringLiteral("--output needs a file name, or - for standard output"));
            // Bytes that are not UTF-8 do not survive as text: the PNG would land in a
            // file of another name.
            if (QFile::encodeName(value) != QByteArray(bytes[size_t(i)].data(), qsizetype(bytes[size_t(i)].size())))
                return invalid(QStringLiteral("the file name after --output is not valid UTF-8"));
            hasOutput = true;
            line.output = value;
        } else {
            if (hasScreen)
                return invalid(QStringLiteral("--screen given twice"));
            const std::optional<long long> number = wholeNumber(value.toStdString());
            // wholeNumber accepts a leading '+', so it is refused here explicitly; the accepted
            // range is 1 to 64, and "--screen 2" stores screen 1.
            if (!number || *number < 1 || *number > 64 || value.startsWith(QLatin1Char('+')))
                return invalid(QStringLiteral("--screen needs a screen number from 1, not \"%1\"").arg(value));
            hasScreen = true;
            line.screen = int(*number) - 1;
        }
    }
    // Reached with only --screen given, since parse() calls this only when at least one option
    // follows "display".
    if (!hasOutput)
        return invalid(QStringLiteral("--screen needs --output FILE"));
    return line;
}

} // namespace

QString commandWord(AppCommand command)
{
    // The enum value is the index into commandWords, which the static_assert keeps in step.
    const std::string_view word = channel::commandWords[size_t(command)];
    return QString::fromLatin1(word.data(), qsizetype(word.size()));
}

std::optional<AppCommand> commandFromWord(QStringView word)
{
    // Exact, case-sensitive match by linear search; "Region" or " region" gives nothing.
    for (size_t i = 0; i < channel::commandWords.size(); ++i)
        if (word == QLatin1String(channel::commandWords[i].data(), qsizetype(channel::commandWords[i].size())))
            return AppCommand(i);
    return std::nullopt;
}

CommandLine CommandLine::parse(std::span<const char *const> arguments)
{
    if (const std::optional<int> seconds = smokeSwitchSeconds(arguments)) {
        CommandLine line;
        line.mode = Mode::recordingSmoke;
        line.smokeSeconds = *seconds;
        return line;
    }

    // Arguments are file-system bytes; the only one kept as text is a file name, which
    // QFile turns back into the same bytes.
    QStringList words;
    std::vector<std::string_view> bytes;
    // Starts at 1 to skip the program name; a smoke switch reaching this loop had no valid value,
    // so it and the argument after it are skipped.
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (std::string_view(arguments[i]) == smokeSwitch) {
            ++i;
            continue;
        }
        // `words` and `bytes` grow together, so index k names the same argument in both.
        words.append(QString::fromLocal8Bit(arguments[i]));
        bytes.emplace_back(arguments[i]);
    }

    if (words.isEmpty())
        return {};
    const QString &first = words.front();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        if (words.size() > 1)
            return invalid(QStringLiteral("--help takes no arguments"));
        CommandLine line;
        line.mode = Mode::help;
        return line;
    }
    if (first == QLatin1String("--version")) {
        if (words.size() > 1)
            return invalid(QStringLiteral("--version takes no arguments"));
        CommandLine line;
        line.mode = Mode::version;
        return line;
    }
    const std::optional<AppCommand> command = commandFromWord(first);
    // "show" is only what a bare launch means; typed as a word it is refused like any unknown
    // word.
    if (!command || *command == AppCommand::show)
        return invalid(QStringLiteral("unknown command \"%1\"").arg(first));
    if (words.size() > 1) {
        if (*command == AppCommand::display)
            return screenshotToFile(words.mid(1), std::span(bytes).subspan(1));
        return invalid(QStringLiteral("\"%1\" takes no arguments").arg(first));
    }
    CommandLine line;
    line.command = *command;
    return line;
}

QString CommandLine::usage()
{
    return QStringLiteral("Usage:\n"
                          "  tessaloom                            start, or bring the history window forward\n"
                          "  tessaloom region | window | display  take a screenshot in the running Tessaloom\n"
                          "  tessaloom record                     start, stop or save a screen recording\n"
                          "  tessaloom history | settings | quit  show a window, or quit\n"
                          "  tessaloom display --output FILE [--screen N]\n"
                          "                                       write a PNG of screen N (from 1) to FILE\n"
                          "                                       (- for standard output); no tray, no history\n"
                          "  tessaloom --recording-smoke 10|60    record the first display and check the movie\n"
                          "  tessaloom --help | --version\n");
}

} // namespace tessaloom
