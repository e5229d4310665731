// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingRun.h"

#include "recording/DisplayRecordingOutput.h"
#include "recording/MovieFile.h"
#include "recording/RecordingGeometry.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace tessaloom {
namespace {

using Clock = std::chrono::steady_clock;

// A writer made off the owner's thread, or why it could not be made.
using WriterCreation = Result<std::shared_ptr<RecordingWriter>>;

// Creates a writer on a pool thread: opening the encoder, creating the file and
// warming the encoder up take from a few milliseconds to more than a second.
QFuture<WriterCreation> createWriter(QString path, QSize size, RecordingWriter::Opening opening)
{
    auto promise = std::make_shared<QPromise<WriterCreation>>();
    QFuture<WriterCreation> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path = std::move(path), size, opening] {
        Result<std::unique_ptr<RecordingWriter>> created = RecordingWriter::create(path, size, opening);
        if (created)
            promise->addResult(WriterCreation(std::shared_ptr<RecordingWriter>(std::move(*created))));
        else
            promise->addResult(WriterCreation(fail(created.error())));
        promise->finish();
    });
    return future;
}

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

// Moves what the writer and the stream tell, on their threads, to the run's thread:
// the application's, which outlives every writer. A run gone by then hears nothing.
class RecordingRun::Relay : public RecordingWriter::Listener {
public:
    explicit Relay(RecordingRun *run) : run_(run) {}

    void firstFrameWritten() override
    {
        wroteFirstFrame_->store(true);
        post([run = run_] {
            if (run)
                run->takeFirstFrame();
        });
    }
    // The stream's end is told from its own thread, so its message can overtake the
    // writer's word of the first frame: a failure after a written frame is told after it.
    void interrupted(const RecordingFailure &failure) override
    {
        post([run = run_, failure, wrote = wroteFirstFrame_] {
            if (!run)
                return;
            if (wrote->load())
                run->takeFirstFrame();
            run->fail(failure);
        });
    }

private:
    template <typename Work>
    static void post(Work work)
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }

    const QPointer<RecordingRun> run_;
    const std::shared_ptr<std::atomic<bool>> wroteFirstFrame_ = std::make_shared<std::atomic<bool>>(false);
};

// Suspends a step of the run until the run changes (begins, is abandoned, its stream
// stopped, its writer made).
struct RecordingRun::Waiter {
    RecordingRun &run;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) { run.waiting_.push_back(waiting); }
    void await_resume() const noexcept {}
};

RecordingRun::RecordingRun(ScreenBackend &backend, Settings settings, QObject *parent)
    : QObject(parent), backend_(backend), settings_(std::move(settings)), early_(settings_.startsEarly)
{
    watchdog_.setSingleShot(true);
    connect(&watchdog_, &QTimer::timeout, this, [this] {
        if (!firstFrame_ && !watchdogCancelled_)
            fail(RecordingFailure{firstFrameStage,
                                  RecordingErrors::noFrameInTime(DisplayRecordingOutput::screenAccess(backend_))});
    });
    // Qt's default coarse timers may fire up to 5 % late, which would make a 60-second
    // recording last three seconds longer.
    end_.setTimerType(Qt::PreciseTimer);
    end_.setSingleShot(true);
}

RecordingRun::~RecordingRun()
{
    // The stream delivers into the writer, so it ends first.
    stream_.stop();
    if (!begun_ && writer_) {
        writer_.reset();
        QFile::remove(settings_.path);
    }
    writer_.reset();
}

QCoro::Task<> RecordingRun::prepare()
{
    co_await makeWriter();
    if (!writer_)
        co_return;
    // A stream that shows the desktop's own dialog starts once the movie has begun.
    while (!early_ && !begun_ && !abandoned_ && !streamStopped_)
        co_await Waiter{*this};
    if (abandoned_ || streamStopped_ || firstFailure_)
        co_return;
    co_await startStream();
}

QCoro::Task<> RecordingRun::makeWriter()
{
    const QSize size =
        RecordingGeometry::size(settings_.display.pixelGeometry.width(), settings_.display.pixelGeometry.height());
    const RecordingWriter::Opening opening =
        early_ ? RecordingWriter::Opening::whenOpened : RecordingWriter::Opening::atFirstFrame;
    creating_ = true;
    WriterCreation created;
    {
        // A future keeps its result, and with it the writer, for as long as it is held.
        const QFuture<WriterCreation> creation = createWriter(settings_.path, size, opening);
        created = co_await creation;
    }
    creating_ = false;
    if (abandoned_) {
        // The writer goes first, then its file.
        if (created) {
            created->reset();
            QFile::remove(settings_.path);
        }
        resumeWaiting();
        co_return;
    }
    if (!created) {
        setupError_ = created.error();
        fail(RecordingFailure{prepareStage, created.error()});
        resumeWaiting();
        co_return;
    }
    writer_ = std::move(*created);
    writer_->listen(std::make_shared<Relay>(this));
    if (begun_ && !firstFailure_)
        adoptWriter();
    resumeWaiting();
}

QCoro::Task<> RecordingRun::startStream()
{
    FrameStreamRequest request;
    request.displayId = settings_.display.id;
    request.showsCursor = settings_.showsCursor;
    request.maximumFramesPerSecond = settings_.maximumFramesPerSecond;
    // Held here as well: an abandon() lets go of the run's writer while the stream may
    // still be starting, and the stream must stop before its writer goes. `started` is
    // declared after `writer`, so on every way out it stops first.
    const std::shared_ptr<RecordingWriter> writer = writer_;
    Result<FrameStream> started = co_await DisplayRecordingOutput::start(backend_, request, *writer);
    if (!started) {
        setupError_ = started.error();
        fail(RecordingFailure{prepareStage, started.error()});
        co_return;
    }
    // A stop or an abandon overtook the start-up: the stream ends here.
    if (abandoned_ || streamStopped_) {
        started->stop();
        co_return;
    }
    stream_ = std::move(*started);
    // A stream started after the movie began is timed from now: the user may have
    // taken their time in the desktop's dialog.
    if (begun_)
        armWatchdog();
}

void RecordingRun::begin(Clock::time_point opening)
{
    if (begun_)
        return;
    begun_ = true;
    opening_ = opening;
    // The first failure before the movie started is told from the event loop, once
    // the owner has said the movie started; the movie then never opens.
    if (held_) {
        const RecordingFailure failure = *std::exchange(held_, std::nullopt);
        QMetaObject::invokeMethod(
            this, [this, failure] { emit failed(failure); }, Qt::QueuedConnection);
        resumeWaiting();
        return;
    }
    if (writer_)
        adoptWriter();
    resumeWaiting();
}

void RecordingRun::adoptWriter()
{
    // The newest frame read so far, if any, is the first image of a movie made early,
    // timed at the opening.
    writer_->open(opening_);
    // Also while the stream is still starting: a display server that does not answer
    // its first reads ends in the watchdog's failure, not in a run that never starts.
    if (early_)
        armWatchdog();
}

void RecordingRun::abandon()
{
    abandoned_ = true;
    stream_.stop();
    if (writer_) {
        writer_.reset();
        QFile::remove(settings_.path);
    }
    watchdog_.stop();
    resumeWaiting();
}

void RecordingRun::fail(RecordingFailure failure)
{
    if (!firstFailure_)
        firstFailure_ = failure;
    watchdog_.stop();
    if (!begun_) {
        if (!held_)
            held_ = std::move(failure);
        return;
    }
    emit failed(failure);
}

void RecordingRun::cancelWatchdog()
{
    watchdogCancelled_ = true;
    watchdog_.stop();
}

void RecordingRun::armWatchdog()
{
    if (!settings_.firstFrameLimit || watchdogCancelled_ || firstFrame_ || firstFailure_ || watchdog_.isActive())
        return;
    watchdog_.start(*settings_.firstFrameLimit);
}

void RecordingRun::takeFirstFrame()
{
    if (firstFrame_)
        return;
    firstFrame_ = true;
    watchdog_.stop();
    emit firstFrameWritten();
}

std::optional<Clock::time_point> RecordingRun::movieStart() const
{
    if (!begun_ || !firstFrame_)
        return std::nullopt;
    return opening_;
}

// The one rule of a movie's length, for the movie being finished and for the time
// shown while it records.
std::optional<std::chrono::duration<double>> RecordingRun::lengthAt(Clock::time_point stop) const
{
    const std::optional<Clock::time_point> start = movieStart();
    if (!start)
        return std::nullopt;
    return std::max(std::chrono::duration<double>(stop - *start), std::chrono::duration<double>(0));
}

void RecordingRun::stopStream()
{
    streamStopped_ = true;
    stream_.stop();
    watchdog_.stop();
    resumeWaiting();
}

QCoro::Task<RecordingWriter::FinishResult> RecordingRun::finish(Clock::time_point stop)
{
    using Failure = RecordingWriter::FinishFailure;
    while (creating_)
        co_await Waiter{*this};
    const std::shared_ptr<RecordingWriter> writer = writer_;
    if (!writer) {
        if (firstFailure_)
            co_return std::unexpected(Failure(*firstFailure_));
        co_return std::unexpected(Failure(Error::file(FileErrorCode::writeUnknown, settings_.path)));
    }
    std::optional<double> seconds;
    if (const auto length = lengthAt(stop))
        seconds = length->count();
    const QFuture<RecordingWriter::FinishResult> finishing = writer->finish(seconds);
    const RecordingWriter::FinishResult finished = co_await finishing;
    co_return finished;
}

void RecordingRun::resumeWaiting()
{
    for (const std::coroutine_handle<> waiting : std::exchange(waiting_, {}))
        waiting.resume();
}

QCoro::Task<RecordingWriter::FinishResult> RecordingRun::record(std::optional<std::chrono::milliseconds> duration)
{
    using Failure = RecordingWriter::FinishFailure;
    MovieFile::removeLeftovers(QFileInfo(settings_.path).absolutePath());
    // The writer and the stream are made first; the movie starts once the stream runs.
    early_ = true;
    co_await prepare();
    if (setupError_) {
        const Error error = *setupError_;
        // The writer of a stream that could not start leaves no file.
        abandon();
        co_return std::unexpected(Failure(error));
    }
    const Clock::time_point opening = Clock::now();
    begin(opening);
    if (!stopRequested_) {
        if (duration)
            end_.start(*duration);
        NextTimeout next{end_};
        co_await next;
    }
    // A recording that ran its course lasts exactly its duration; one stopped early
    // lasts until the stop.
    Clock::time_point stop = Clock::now();
    if (stopRequested_)
        stop = stoppedAt_;
    else if (duration)
        stop = std::min(stop, opening + *duration);
    stopStream();
    const RecordingWriter::FinishResult finished = co_await finish(stop);
    co_return finished;
}

void RecordingRun::stop()
{
    if (!stopRequested_)
        stoppedAt_ = Clock::now();
    stopRequested_ = true;
    end_.start(0);
}

} // namespace tessaloom
