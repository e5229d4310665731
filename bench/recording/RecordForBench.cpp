// SPDX-License-Identifier: GPL-3.0-or-later
// tessaloom-record-bench SECONDS PATH: records the first display of $DISPLAY into PATH
// for SECONDS seconds through the same frame source and writer as a real recording
// (pointer shown), then prints "recording-cpu S": the CPU seconds of all its threads
// from the start of the recording to the finished file, which is what a recording
// costs the running application (loading the program is not part of it). The
// benchmark measures the whole process from the outside too; the smoke mode knows
// only 10 or 60 seconds.

#include "platform/ScreenBackend.h"
#include "recording/RecordingRun.h"

#include "BenchSupport.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace tessaloom;
using bench::cpuSeconds;

namespace {

QCoro::Task<int> record(int seconds, QString path)
{
    const double cpuAtStart = cpuSeconds();
    const auto backend = ScreenBackend::create();
    auto displays = backend->displays();
    if (!displays || displays->empty()) {
        std::fprintf(stderr, "no display to record\n");
        co_return 1;
    }
    RecordingRun::Settings settings;
    settings.display = displays->front();
    settings.path = path;
    RecordingRun run(*backend, settings);
    QObject::connect(&run, &RecordingRun::failed, [](const RecordingFailure &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.details()));
    });
    const std::optional<std::chrono::milliseconds> duration = std::chrono::seconds(seconds);
    const auto finished = co_await run.record(duration);
    if (!finished) {
        const auto *error = std::get_if<Error>(&finished.error());
        std::fprintf(stderr, "the recording failed%s%s\n", error ? ": " : "",
                     error ? qPrintable(error->description) : "");
        co_return 1;
    }
    std::printf("recording-cpu %.3f\n", cpuSeconds() - cpuAtStart);
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tessaloom-record-bench SECONDS PATH\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const int seconds = QString::fromLocal8Bit(argv[1]).toInt();
    const QString path = QString::fromLocal8Bit(argv[2]);
    QTimer::singleShot(0, &app, [&] {
        [](int s, QString p) -> QCoro::Task<> { QCoreApplication::exit(co_await record(s, p)); }(seconds, path);
    });
    return app.exec();
}
