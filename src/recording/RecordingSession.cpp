// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingSession.h"

#include "recording/DisplayRecordingOutput.h"
#include "recording/MovieFile.h"
#include "recording/RecordingGeometry.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFileInfo>

namespace tessaloom {
namespace {

// Awaits the next timeout of a timer, whether it runs yet or not. (QCoro's awaiter for
// signals with arguments binds QTimer::timeout's private tag to a null reference,
// which the undefined-behaviour sanitizer rightly rejects.)
struct NextTimeout {
    QTimer &timer;
    QMetaObject::Connection connection;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        connection = QObject::connect(&timer, &QTimer::timeout, &timer, [this, waiting] {
            QObject::disconnect(connection);
            waiting.resume();
        });
    }
    void await_resume() const noexcept {}
};

} // namespace

// The first failure of a recording, told on the writer's thread and read by the owner.
struct RecordingSession::Probe {
    mutable std::mutex lock;
    std::optional<RecordingFailure> value;
};

RecordingSession::RecordingSession(ScreenBackend &backend) : backend_(backend), probe_(std::make_shared<Probe>())
{
    // Qt's default coarse timers may fire up to 5 % late, which would make a 60-second
    // recording last three seconds longer.
    end_.setTimerType(Qt::PreciseTimer);
    end_.setSingleShot(true);
}

RecordingSession::~RecordingSession() = default;

QCoro::Task<RecordingWriter::FinishResult> RecordingSession::record(Settings settings,
                                                                    std::optional<std::chrono::milliseconds> duration)
{
    using Failure = RecordingWriter::FinishFailure;
    MovieFile::removeLeftovers(QFileInfo(settings.path).absolutePath());
    const QSize size =
        RecordingGeometry::size(settings.display.pixelGeometry.width(), settings.display.pixelGeometry.height());
    auto created = RecordingWriter::create(settings.path, size);
    if (!created)
        co_return std::unexpected(Failure(created.error()));
    const std::unique_ptr<RecordingWriter> writer = std::move(*created);
    writer->interrupted = [probe = probe_, forward = interrupted](const RecordingFailure &failure) {
        {
            std::lock_guard guard(probe->lock);
            if (!probe->value)
                probe->value = failure;
        }
        if (forward)
            forward(failure);
    };
    writer->firstFrame = firstFrame;

    FrameStreamRequest request;
    request.displayId = settings.display.id;
    request.showsCursor = settings.showsCursor;
    request.maximumFramesPerSecond = settings.maximumFramesPerSecond;
    auto started = co_await DisplayRecordingOutput::start(backend_, request, *writer);
    if (!started)
        co_return std::unexpected(Failure(started.error()));
    FrameStream stream = std::move(*started);

    const auto begin = std::chrono::steady_clock::now();
    if (!stopRequested_) {
        if (duration)
            end_.start(*duration);
        NextTimeout next{end_};
        co_await next;
    }
    stream.stop();

    // A recording that ran its course lasts exactly its duration; one stopped early
    // lasts until the stop.
    const bool ranItsCourse = duration && std::chrono::steady_clock::now() - begin >= *duration;
    const double seconds = std::chrono::duration<double>(ranItsCourse ? std::chrono::steady_clock::duration(*duration)
                                                                      : std::chrono::steady_clock::now() - begin)
                               .count();
    co_return co_await writer->finish(seconds);
}

void RecordingSession::stop()
{
    stopRequested_ = true;
    end_.start(0);
}

std::optional<RecordingFailure> RecordingSession::firstFailure() const
{
    std::lock_guard guard(probe_->lock);
    return probe_->value;
}

} // namespace tessaloom
