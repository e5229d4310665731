// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingSmokeTest.h"

#include "platform/ScreenBackend.h"
#include "record/CaptureRecord.h"
#include "recording/DisplayRecordingOutput.h"
#include "recording/MovieInspection.h"
#include "recording/PreciseWait.h"
#include "recording/RecordingGeometry.h"
#include "recording/RecordingWriter.h"
#include "storage/CapturePaths.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QUuid>

#include <cstdio>
#include <mutex>

namespace tessaloom {

namespace {

// The first failure reported while the smoke test runs. Told from the writer's thread,
// read by the main thread after the writer finished.
struct RecordingProbe {
    // Guards `value`, which the writer's thread sets and the main thread reads only after finish()
    // has completed.
    std::mutex lock;
    std::optional<RecordingFailure> value;
};

void printLine(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

QCoro::Task<Result<void>> recordingSmokeTest(int seconds)
{
    // On X11 there is no permission to ask for: the test may run when the display
    // server can be reached and its screen read.
    const std::unique_ptr<ScreenBackend> backend = ScreenBackend::create();
    // A preflight failure becomes a permission error with code 1, keeping the backend's error as
    // its cause and quoting its description.
    if (auto ready = backend->preflight(); !ready)
        co_return fail(Error(ErrorDomain::permission, 1,
                             QStringLiteral("Screen capture is not available to this build: %1 No screen was captured.")
                                 .arg(ready.error().description),
                             ready.error()));

    auto displays = backend->displays();
    if (!displays)
        co_return fail(displays.error());
    // A backend that lists no displays is reported as a missing-file error, since there is nothing
    // to record.
    if (displays->empty())
        co_return fail(Error::file(FileErrorCode::noSuchFile));
    const DisplayInfo display = displays->front();

    const QString folder = CapturePaths::recordingsFolder();
    if (auto prepared = CapturePaths::prepare(folder); !prepared)
        co_return fail(prepared.error());
    // The random UUID gives each run its own file name, so repeated runs with the same length do
    // not collide.
    const QString path = QDir(folder).filePath(
        QStringLiteral("Recording-Smoke-%1s-%2.mp4").arg(seconds).arg(canonicalUuidText(QUuid::createUuid())));

    const QSize size = RecordingGeometry::size(display.pixelGeometry.width(), display.pixelGeometry.height());
    auto created = RecordingWriter::create(path, size);
    if (!created)
        co_return fail(created.error());
    const std::unique_ptr<RecordingWriter> writer = std::move(*created);
    auto probe = std::make_shared<RecordingProbe>();
    // Only the first failure is kept for the verdict, but every failure is still printed as a
    // "CAPTURE ERROR: " line as it arrives.
    writer->interrupted = [probe](const RecordingFailure &failure) {
        {
            std::lock_guard guard(probe->lock);
            if (!probe->value)
                probe->value = failure;
        }
        printLine(QStringLiteral("CAPTURE ERROR: ") + failure.details());
    };

    FrameStreamRequest request;
    request.displayId = display.id;
    request.showsCursor = true;
    request.maximumFramesPerSecond = 30;
    auto output = DisplayRecordingOutput::start(*backend, request, *writer);
    if (!output)
        co_return fail(output.error());

    // The stream stops only after the wait, so no frame reaches the writer once finish() is queued
    // behind it.
    co_await waitPrecisely(std::chrono::seconds(seconds));
    (*output)->stop();

    // Passing the requested length lets the writer repeat the last image up to it: with 10 seconds
    // the movie ends at 6000 ticks on the 1/600 s scale even when the screen stopped changing
    // earlier.
    const RecordingWriter::FinishResult finished = co_await writer->finish(double(seconds));
    if (!finished) {
        // The finish failure holds either a RecordingFailure or a plain Error.
        if (const auto *failure = std::get_if<RecordingFailure>(&finished.error()))
            co_return fail(failure->asError());
        co_return fail(std::get<Error>(finished.error()));
    }

    {
        // A failure told while recording fails the test even when finishing succeeded.
        std::lock_guard guard(probe->lock);
        if (probe->value)
            co_return fail(probe->value->error);
    }

    const MovieInspection movie = MovieInspection::of(path);
    // One second of slack: for 10 seconds, a movie of 9.2 s passes while 8.9 s fails; any audio
    // stream fails too.
    if (!movie.playable || movie.audioStreams != 0 || movie.durationSeconds < seconds - 1.0)
        co_return fail(Error::file(FileErrorCode::readCorruptFile, path));

    printLine(QStringLiteral("PASS: actual display recorded for %1s; silent playable MP4: %2").arg(seconds).arg(path));
    co_return Result<void>{};
}

} // namespace tessaloom
