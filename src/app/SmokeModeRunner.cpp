// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SmokeModeRunner.h"

#include "platform/ScreenBackend.h"
#include "recording/RecordingSmokeMode.h"
#include "storage/JsonSettings.h"

#include <QCoreApplication>

#include <cstdio>

namespace tessaloom {

void printLine(const QString &line)
{
    // Flushed at once, since standard output into a pipe is otherwise block-buffered.
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QCoro::Task<> runSmokeMode(int seconds)
{
    const std::unique_ptr<ScreenBackend> backend = ScreenBackend::create(JsonSettings::user());
    const Result<void> result = co_await recordingSmokeMode(*backend, seconds);
    // A pass prints nothing here; a failure prints its error's domain, code and description on one
    // line.
    if (!result) {
        const Error &error = result.error();
        printLine(
            QStringLiteral("SMOKE BLOCKED/FAILED: %1 %2: %3").arg(error.domain).arg(error.code).arg(error.description));
    }
    // Ends the event loop the caller runs, which returns this code as its status.
    QCoreApplication::exit(result ? 0 : 1);
}

} // namespace tessaloom
