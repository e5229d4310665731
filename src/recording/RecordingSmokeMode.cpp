// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingSmokeMode.h"

#include "platform/ScreenBackend.h"
#include "record/CaptureRecord.h"
#include "recording/MovieInspection.h"
#include "recording/RecordingRun.h"
#include "storage/CapturePaths.h"

#include <QDir>
#include <QUuid>

#include <cstdio>

namespace tessaloom {

namespace {

void printLine(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

QCoro::Task<Result<void>> recordingSmokeMode(ScreenBackend &backend, int seconds)
{
    // On X11 there is no permission to ask for: the mode may run when the display
    // server can be reached and its screen read. It never asks for consent.
    if (auto ready = co_await backend.ensureAccess(AccessPrompt::remembered); !ready)
        co_return fail(RecordingErrors::captureUnavailable(ready.error()));

    const std::vector<DisplayInfo> displays = CO_TRY(backend.displays());
    if (displays.empty())
        co_return fail(RecordingErrors::noDisplay());

    const QString folder = CapturePaths::recordingsFolder();
    CO_TRY(CapturePaths::prepare(folder));
    const QString path = QDir(folder).filePath(
        QStringLiteral("Recording-Smoke-%1s-%2.mp4").arg(seconds).arg(canonicalUuidText(QUuid::createUuid())));

    RecordingRun::Settings settings;
    settings.display = displays.front();
    settings.path = path;
    settings.showsCursor = true;
    settings.maximumFramesPerSecond = 30;
    RecordingRun run(backend, settings);
    QObject::connect(&run, &RecordingRun::failed, [](const RecordingFailure &failure) {
        printLine(QStringLiteral("CAPTURE ERROR: ") + failure.details());
    });
    // The moment the movie starts, for whoever watches the process (as the application
    // says it): a kill from then on leaves a movie that plays to within about a second
    // of the kill.
    QObject::connect(&run, &RecordingRun::firstFrameWritten,
                     [] { std::fputs("tessaloom: recording started\n", stderr); });
    const std::optional<std::chrono::milliseconds> duration = std::chrono::seconds(seconds);
    const RecordingWriter::FinishResult finished = co_await run.record(duration);
    if (!finished) {
        if (const auto *failure = std::get_if<RecordingFailure>(&finished.error()))
            co_return fail(failure->asError());
        co_return fail(std::get<Error>(finished.error()));
    }
    if (const auto failure = run.firstFailure())
        co_return fail(failure->error);

    const MovieInspection movie = MovieInspection::of(path);
    if (!movie.playable || movie.audioStreams != 0 || movie.durationSeconds < seconds - 1.0)
        co_return fail(RecordingErrors::movieNotPlayable(path));

    printLine(QStringLiteral("PASS: actual display recorded for %1s; silent playable MP4: %2").arg(seconds).arg(path));
    co_return Result<void>{};
}

} // namespace tessaloom
