// SPDX-License-Identifier: GPL-3.0-or-later
// The tessaloom executable. Until the tray application exists, it offers only the
// recording smoke test: "tessaloom --recording-smoke 10" (or 60).

#include "platform/ScreenBackend.h"
#include "recording/RecordingSmokeMode.h"

#include <QCoreApplication>
#include <QTimer>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

// The smoke switch: the first "--recording-smoke" among the arguments (the program
// path included), followed by a base-10 whole number — an optional sign, then ASCII
// digits only, within 64 bits — equal to 10 or 60. Anything else means a normal launch,
// and later occurrences of the switch are not looked at.
std::optional<int> smokeSeconds(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--recording-smoke")
            continue;
        if (i + 1 >= argc)
            return std::nullopt;
        std::string_view text(argv[i + 1]);
        if (!text.empty() && text.front() == '+')
            text.remove_prefix(1);
        // from_chars takes a leading '-' itself but never a '+' or white space.
        const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
        if (digits.empty() || digits.front() < '0' || digits.front() > '9')
            return std::nullopt;
        long long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        if (value == 10 || value == 60)
            return int(value);
        return std::nullopt;
    }
    return std::nullopt;
}

void printLine(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QCoro::Task<> runSmokeTest(int seconds)
{
    const std::unique_ptr<tessaloom::ScreenBackend> backend = tessaloom::ScreenBackend::create();
    const tessaloom::Result<void> result = co_await tessaloom::recordingSmokeMode(*backend, seconds);
    if (!result) {
        const tessaloom::Error &error = result.error();
        printLine(
            QStringLiteral("SMOKE BLOCKED/FAILED: %1 %2: %3").arg(error.domain).arg(error.code).arg(error.description));
    }
    QCoreApplication::exit(result ? 0 : 1);
}

} // namespace

int main(int argc, char **argv)
{
    const std::optional<int> seconds = smokeSeconds(argc, argv);
    if (!seconds) {
        printLine(QStringLiteral("Tessaloom: only the recording smoke test is available yet; "
                                 "run \"tessaloom --recording-smoke 10\" (or 60)."));
        return 0;
    }
    // No GUI application object: the smoke test must run, and report, where no
    // display can be opened.
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [s = *seconds] { runSmokeTest(s); });
    return app.exec();
}
