// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingService.h"

#include "base/FileOps.h"
#include "record/CaptureRecord.h"
#include "recording/DisplayRecordingOutput.h"
#include "recording/MovieFile.h"
#include "recording/MovieInspection.h"
#include "recording/RecordingGeometry.h"
#include "recording/RecordingWriter.h"
#include "recording/SystemSleepWatch.h"
#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QPromise>
#include <QScreen>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>

namespace tessaloom {
namespace {

// Runs `work` on the GUI thread, later; callable from any thread. The application
// object outlives every writer, so the call always has a receiver.
template <typename Work>
void onGuiThread(Work work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// Creates a session's writer on a pool thread.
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

// What the chooser calls a display: the monitor's model from its EDID, which Qt reads
// for the screen of the same name, or else the monitor's own name ("DP-1").
QString displayLabel(const DisplayInfo &display)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        for (const QScreen *screen : QGuiApplication::screens())
            if (screen->name() == display.name && !screen->model().trimmed().isEmpty())
                return screen->model().trimmed();
    return display.name;
}

// The note under a failed session's alert, about what became of its movie.
QString noteAbout(const std::optional<QString> &file)
{
    if (!file || !QFileInfo::exists(*file))
        return QStringLiteral("No recording file was created.");
    if (MovieInspection::of(*file).playable)
        return QStringLiteral("A playable partial recording is retained at ") + *file;
    return QStringLiteral("An incomplete file is retained at ") + *file;
}

// Moves a finished movie into Downloads under a free name made of `when` (or of the
// present moment); the new path.
Result<QString> moveToDownloads(const QString &movie, const std::optional<QDateTime> &when)
{
    if (!MovieInspection::of(movie).playable)
        return fail(Error::file(FileErrorCode::readCorruptFile, movie));
    TRY(CapturePaths::prepare(CapturePaths::downloadsFolder()));
    // uniqueRecording() reserves nothing, so a name taken in the same second by
    // someone else is tried again with the next free one.
    for (int attempt = 0;; ++attempt) {
        const QString target = when ? CapturePaths::uniqueRecording(CapturePaths::downloadsFolder(), *when)
                                    : CapturePaths::uniqueRecording();
        const int error = FileOps::moveWithoutReplacing(QFile::encodeName(movie), QFile::encodeName(target));
        if (error == 0)
            return target;
        if (error != EEXIST || attempt == 3)
            return fail(Error::posix(error, target));
    }
}

// When a movie left by an earlier session was recorded: the time its header gives,
// else the file's own creation, else its last change (the end of that recording).
QDateTime recordedAt(const QString &movie, const MovieInspection &inspection)
{
    if (inspection.created.isValid())
        return inspection.created.toLocalTime();
    const QFileInfo info(movie);
    if (const QDateTime born = info.birthTime(); born.isValid())
        return born;
    return info.lastModified();
}

// Where a leftover that does not play is moved aside, out of the way of the next
// scans: a folder beside the working folder's movies.
QString unrecoverableFolder() { return CapturePaths::recordingsFolder() + QStringLiteral("/Unrecoverable"); }

// Moves `movie` into the unrecoverable folder under its own name (or that name with a
// number, when taken); the new path.
Result<QString> moveAside(const QString &movie)
{
    const QString folder = unrecoverableFolder();
    if (!QDir().mkpath(folder))
        return fail(Error::posix(errno ? errno : EACCES, folder));
    const QFileInfo info(movie);
    for (int n = 0;; ++n) {
        const QString name =
            n == 0 ? info.fileName() : info.completeBaseName() + u'-' + QString::number(n) + u'.' + info.suffix();
        const QString target = folder + u'/' + name;
        const int error = FileOps::moveWithoutReplacing(QFile::encodeName(movie), QFile::encodeName(target));
        if (error == 0) {
            syncFolder(folder);
            syncFolder(info.absolutePath());
            return target;
        }
        if (error != EEXIST || n == 100)
            return fail(Error::posix(error, target));
    }
}

} // namespace

// What start() makes for a session before its movie starts: the writer, made on a pool
// thread, and once it exists the stream into it. start() and prepare() share it; once
// the pause is over the session takes both over (adopt()).
struct RecordingService::Preparation {
    QString path;
    // Made while the countdown runs, the writer holding the frames back until the
    // pause is over; otherwise the stream starts only then.
    bool early = false;
    QFuture<WriterCreation> creation;
    std::shared_ptr<RecordingWriter> writer;
    std::optional<Error> writerError;
    // The stream's start-up, once it returned before the session took it over.
    std::optional<Result<FrameStream>> stream;
    // The first failure the writer or the stream told before the pause was over.
    std::optional<RecordingFailure> interruption;
    // The pause is over and the session is `starting`; the movie starts at `opening`.
    bool started = false;
    std::chrono::steady_clock::time_point opening;
    // The session ended before the pause was over.
    bool abandoned = false;

    // Lets go of everything made so far, stream first, and removes the file. What is
    // still being made is let go by prepare() when it arrives.
    void abandon()
    {
        abandoned = true;
        if (stream && *stream)
            (*stream)->stop();
        stream.reset();
        writer.reset();
        QFile::remove(path);
    }
};

RecordingService::RecordingService(ScreenBackend &backend, AppPreferences &preferences, RecordingPrompts &prompts,
                                   QObject *parent)
    : QObject(parent), backend_(backend), preferences_(preferences), prompts_(prompts), sessionId_(QUuid::createUuid())
{
    ticker_.setInterval(std::chrono::seconds(1));
    connect(&ticker_, &QTimer::timeout, this, [this] {
        if (changed)
            changed();
    });
    watchdog_.setSingleShot(true);
    connect(&watchdog_, &QTimer::timeout, this, [this] {
        if (sessionId_ == watchdogSession_ && state_ == RecordingState::starting)
            stop(RecordingFailure{firstFrameStage,
                                  RecordingErrors::noFrameInTime(DisplayRecordingOutput::screenAccess(backend_))});
    });
    auto *sleep = new SystemSleepWatch(this);
    connect(sleep, &SystemSleepWatch::sleeping, this, &RecordingService::systemWillSleep);
    watchDisplays();
}

RecordingService::~RecordingService()
{
    // The stream delivers into the writer, so it ends first.
    stream_.stop();
    writer_.reset();
    if (preparation_ && !preparation_->started)
        preparation_->abandon();
}

void RecordingService::watchDisplays()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    const auto watch = [this](QScreen *screen) {
        connect(screen, &QScreen::geometryChanged, this, &RecordingService::displaysChanged);
    };
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(application, &QGuiApplication::screenAdded, this, [this, watch](QScreen *screen) {
        watch(screen);
        displaysChanged();
    });
    connect(application, &QGuiApplication::screenRemoved, this, &RecordingService::displaysChanged);
}

QString RecordingService::elapsedText(std::chrono::milliseconds elapsed)
{
    const qint64 seconds = std::max<qint64>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString RecordingService::elapsed() const
{
    if (!started_)
        return elapsedText(std::chrono::milliseconds(0));
    return elapsedText(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *started_));
}

void RecordingService::setState(RecordingState state)
{
    state_ = state;
    emit stateChanged();
    if (changed)
        changed();
}

QCoro::Task<> RecordingService::start(std::function<void()> hide)
{
    if (state_ != RecordingState::idle)
        co_return;
    QPointer<RecordingService> self(this);
    sessionId_ = QUuid::createUuid();
    const QUuid id = sessionId_;
    started_.reset();
    opening_.reset();
    firstFrameWritten_ = false;
    file_.reset();
    originalFailure_.reset();
    display_.reset();
    cancelled_ = false;
    setState(RecordingState::preparing);
    // Whether this session is still the current one and in `state`, after a wait.
    const auto still = [&](RecordingState state) { return self && sessionId_ == id && state_ == state; };

    if (Result<void> prepared = CapturePaths::prepare(CapturePaths::recordingsFolder()); !prepared) {
        co_await failStart(id, prepared.error());
        co_return;
    }

    Result<void> access = co_await backend_.ensureAccess();
    if (!still(RecordingState::preparing))
        co_return;
    if (!access) {
        if (report)
            report(RecordingErrors::captureUnavailable(access.error()).description);
        setState(RecordingState::idle);
        co_return;
    }

    const Result<std::vector<DisplayInfo>> displays = backend_.displays();
    if (!displays) {
        co_await failStart(id, displays.error());
        co_return;
    }
    std::optional<int> chosen;
    if (!displays->empty()) {
        QStringList items;
        for (size_t i = 0; i < displays->size(); ++i)
            items << QStringLiteral("Display %1 — %2").arg(i + 1).arg(displayLabel((*displays)[i]));
        promptOpen_ = true;
        chosen = co_await prompts_.chooseDisplay(items);
        if (!self)
            co_return;
        promptOpen_ = false;
    }
    // A stop while the chooser was open has already ended the session and said so.
    if (!still(RecordingState::preparing))
        co_return;
    if (!chosen || *chosen < 0 || size_t(*chosen) >= displays->size() || cancelled_) {
        setState(RecordingState::idle);
        co_return;
    }
    display_ = (*displays)[size_t(*chosen)];

    if (hide)
        hide();
    setState(RecordingState::countdown);

    const QString folder = CapturePaths::recordingsFolder();
    if (Result<void> prepared = CapturePaths::prepare(folder); !prepared) {
        co_await failStart(id, prepared.error());
        co_return;
    }
    auto preparation = std::make_shared<Preparation>();
    preparation->path =
        folder + QStringLiteral("/Recording-") + canonicalUuidText(QUuid::createUuid()) + QStringLiteral(".mp4");
    // Making the writer (opening the encoder, creating the file, warming the encoder
    // up) and starting the stream (a connection, shared memory and images for the
    // reads) take from a few milliseconds to more than a second. A stream that asks the
    // user nothing is started while the countdown and the pause run, so the movie
    // starts when they end; a stream that shows the desktop's own dialog waits for the
    // pause, and only the writer is made during it.
    const ScreenCapabilities can = backend_.capabilities();
    preparation->early = !can.hasOwnPicker && !can.needsConsent;
    preparation_ = preparation;
    const QSize size = RecordingGeometry::size(display_->pixelGeometry.width(), display_->pixelGeometry.height());
    std::optional<QCoro::Task<>> making;
    if (preparation->early)
        making.emplace(prepare(preparation, id, *display_, size));

    if (preferences_.recordingCountdown()) {
        promptOpen_ = true;
        const bool ranOut = co_await prompts_.countdown();
        if (!self)
            co_return;
        promptOpen_ = false;
        if (!still(RecordingState::countdown) || !ranOut) {
            if (still(RecordingState::countdown)) {
                setState(RecordingState::idle);
                if (restoreWindows)
                    restoreWindows();
            }
            // What was made for the session, and its file, go with it.
            preparation->abandon();
            if (making)
                co_await *making;
            making.reset();
            co_return;
        }
    }
    if (!making)
        making.emplace(prepare(preparation, id, *display_, size));
    {
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(timings.settle);
        co_await pause;
    }
    if (!self)
        co_return;
    if (!still(RecordingState::countdown)) {
        // A cancel during the pause has already ended the session; what was made for
        // it, and its file, go with it.
        preparation->abandon();
        co_await *making;
        making.reset();
        co_return;
    }

    file_ = preparation->path;
    preparation->started = true;
    preparation->opening = std::chrono::steady_clock::now();
    opening_ = preparation->opening;
    const bool made = preparation->writer || preparation->writerError;
    // A stop from here until the writer exists takes it over (see stop()).
    if (!made)
        pendingWriter_ = preparation->creation;
    setState(RecordingState::starting);
    if (made && still(RecordingState::starting))
        adopt(preparation, id);
    co_await *making;
    making.reset();
}

QCoro::Task<> RecordingService::prepare(std::shared_ptr<Preparation> preparation, QUuid session, DisplayInfo display,
                                        QSize size)
{
    QPointer<RecordingService> self(this);
    Preparation &p = *preparation;
    p.creation = createWriter(p.path, size,
                              p.early ? RecordingWriter::Opening::whenOpened : RecordingWriter::Opening::atFirstFrame);
    WriterCreation created;
    {
        const QFuture<WriterCreation> creation = p.creation;
        created = co_await creation;
    }
    // A future keeps its result, and with it the writer, for as long as it is held.
    p.creation = QFuture<WriterCreation>();
    // Before the pause is over the session is `countdown`; after it, `starting` until
    // the first frame, or stopped and waiting for it (a stop takes over a writer still
    // being made when it stops waiting).
    const auto current = [&] { return self && !p.abandoned && sessionId_ == session; };
    const auto beforeStart = [&] { return current() && !p.started && state_ == RecordingState::countdown; };
    if (!beforeStart() && !(current() && p.started && stillStarting())) {
        if (!p.started) {
            // The writer goes first, then its file.
            if (created)
                created->reset();
            QFile::remove(p.path);
        }
        co_return;
    }
    if (!created) {
        p.writerError = created.error();
        if (p.started)
            adopt(preparation, session);
        co_return;
    }
    // Let go of explicitly on every way out below: the frame of this task may outlive
    // its work, and the writer's threads must not.
    std::shared_ptr<RecordingWriter> writer = std::exchange(*created, nullptr);
    p.writer = writer;
    writer->firstFrame = [self, session] {
        onGuiThread([self, session] {
            if (self)
                self->deliverFirstFrame(session);
        });
    };
    writer->interrupted = [self, session](const RecordingFailure &failure) {
        onGuiThread([self, session, failure] {
            if (self)
                self->deliverInterruption(session, failure);
        });
    };
    if (p.started)
        adopt(preparation, session);
    // A stream that shows the desktop's own dialog starts once the pause is over.
    while (!p.early && beforeStart())
        co_await qCoro(this, &RecordingService::stateChanged);
    if (!p.early && !(current() && p.started && stillStarting())) {
        writer.reset();
        if (self && !p.started)
            p.abandon();
        co_return;
    }

    FrameStreamRequest request;
    request.displayId = display.id;
    request.showsCursor = preferences_.recordingCursor();
    // Declared after `writer`, so that on every way out of this task the stream stops
    // before this task lets go of the writer it delivers into.
    Result<FrameStream> started = co_await DisplayRecordingOutput::start(backend_, request, *writer);
    if (!self)
        co_return;
    if (!p.started) {
        if (beforeStart()) {
            p.stream = std::move(started);
        } else {
            // The session ended during the countdown or the pause.
            if (started)
                started->stop();
            p.abandon();
        }
    } else {
        takeStream(session, std::move(started));
    }
    // Any stream of this start-up is either stopped or held next to the writer.
    writer.reset();
}

// The session, now `starting`, takes over what was made for it. The writer exists (or
// could not be made); the stream may still be starting, and prepare() hands it over
// when it has.
void RecordingService::adopt(const std::shared_ptr<Preparation> &preparation, QUuid session)
{
    Preparation &p = *preparation;
    if (sessionId_ != session || !stillStarting())
        return;
    pendingWriter_.reset();
    if (p.writerError) {
        failStart(session, *p.writerError);
        return;
    }
    writer_ = std::move(p.writer);
    std::optional<Result<FrameStream>> started = std::exchange(p.stream, std::nullopt);
    // A running stream is the session's from now on, so that a stop stops it.
    if (started && *started)
        stream_ = std::move(**started);
    // Failures before the movie started are the session's, the first one first.
    if (p.interruption) {
        stop(*p.interruption);
        return;
    }
    if (started && !*started) {
        failStart(session, started->error());
        return;
    }
    // The newest frame of the countdown, if the stream has delivered one, is the
    // movie's first image, timed at the end of the pause.
    writer_->open(p.opening);
    // Also while the stream is still starting: a display server that does not answer
    // its first reads ends in the watchdog's alert, not in a session that never leaves
    // `starting`. A stream with the desktop's dialog starts only now, and is timed
    // once it runs, since the user may take their time there.
    if (p.early)
        armWatchdog(session);
}

void RecordingService::takeStream(QUuid session, Result<FrameStream> started)
{
    if (!started) {
        failStart(session, started.error());
        return;
    }
    // The first frame may have been written before the start-up returned; a stop
    // before it waits for it on this stream.
    if (sessionId_ == session
        && (state_ == RecordingState::starting || state_ == RecordingState::recording || awaitingFirstFrame_)) {
        stream_ = std::move(*started);
        if (state_ == RecordingState::starting && !(watchdog_.isActive() && watchdogSession_ == session))
            armWatchdog(session);
    }
    // Otherwise a stop or a newer session overtook this start-up, and the stream it
    // started ends here.
}

// Every value handed to an awaited call below is a named local: GCC 12 destroys a
// temporary made inside a co_await expression twice.
QCoro::Task<> RecordingService::failStart(QUuid session, Error error)
{
    if (sessionId_ != session || state_ == RecordingState::idle || state_ == RecordingState::finalizing
        || state_ == RecordingState::awaitingSave)
        co_return;
    const std::optional<RecordingFailure> failure = RecordingFailure{prepareStage, std::move(error)};
    co_await stop(failure);
}

void RecordingService::armWatchdog(const QUuid &session)
{
    watchdogSession_ = session;
    watchdog_.start(timings.firstFrame);
}

void RecordingService::deliverFirstFrame(const QUuid &session)
{
    if (sessionId_ != session)
        return;
    firstFrameWritten_ = true;
    if (awaitingFirstFrame_)
        emit firstFrameSettled();
    if (state_ != RecordingState::starting)
        return;
    watchdog_.stop();
    // The recording runs from when the user was told it started, however long the
    // desktop took to send its first picture.
    started_ = opening_.value_or(std::chrono::steady_clock::now());
    setState(RecordingState::recording);
    ticker_.start();
}

void RecordingService::deliverInterruption(const QUuid &session, const RecordingFailure &failure)
{
    if (sessionId_ != session)
        return;
    // A stop waiting for the first frame waits no more: the failure is the session's.
    if (awaitingFirstFrame_) {
        if (!originalFailure_)
            originalFailure_ = failure;
        emit firstFrameSettled();
        return;
    }
    // Before the movie has started, the session learns of it once the pause is over,
    // as of a stream that could not start.
    if (state_ == RecordingState::countdown && preparation_ && !preparation_->started) {
        if (!preparation_->interruption)
            preparation_->interruption = failure;
        return;
    }
    stop(failure);
}

void RecordingService::releaseCapture()
{
    // Returns once no frame or stop of the stream can be delivered any more; frames
    // already handed over reach the writer ahead of finish().
    stream_.stop();
}

QCoro::Task<> RecordingService::stop(std::optional<RecordingFailure> failure)
{
    if (state_ == RecordingState::idle || state_ == RecordingState::finalizing
        || state_ == RecordingState::awaitingSave)
        co_return;
    QPointer<RecordingService> self(this);
    if (!originalFailure_ && failure)
        originalFailure_ = failure;
    if ((state_ == RecordingState::preparing || state_ == RecordingState::countdown) && !failure) {
        cancelled_ = true;
        if (promptOpen_)
            prompts_.abort();
        setState(RecordingState::idle);
        if (restoreWindows)
            restoreWindows();
        co_return;
    }

    // The user was told the recording started, so a stop before the first frame is no
    // cancel: what the stream still sends makes the movie, or the user hears that
    // nothing was recorded.
    const bool beforeFirstFrame = state_ == RecordingState::starting && !failure;
    cancelled_ = false;
    std::optional<double> seconds;
    if (const auto from = started_ ? started_ : opening_)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *from).count();
    if (promptOpen_)
        prompts_.abort();
    setState(RecordingState::finalizing);
    watchdog_.stop();
    ticker_.stop();
    // A writer that exists, or is still being made, may still get the first frame from
    // the stream (which may itself still be starting): the start-up goes on meanwhile.
    // A quit does not wait for it.
    if (beforeFirstFrame && (writer_ || pendingWriter_) && !firstFrameWritten_ && !quitting_) {
        awaitingFirstFrame_ = true;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, this, &RecordingService::firstFrameSettled);
        limit.start(timings.firstFrameAfterStop);
        co_await qCoro(this, &RecordingService::firstFrameSettled);
        if (!self)
            co_return;
        awaitingFirstFrame_ = false;
    }
    if (beforeFirstFrame && !firstFrameWritten_ && !originalFailure_)
        originalFailure_ = RecordingFailure{firstFrameStage, RecordingErrors::stoppedBeforeFirstFrame()};
    releaseCapture();

    // A writer still being made belongs to this stop from now on: it is waited for and
    // finished like any other, so its file is handled below and its threads end here.
    // Its creation error is not a failure of this session.
    finishing_ = true;
    if (pendingWriter_) {
        QFuture<WriterCreation> pending = *std::exchange(pendingWriter_, std::nullopt);
        const WriterCreation created = co_await pending;
        if (!self)
            co_return;
        if (created)
            writer_ = *created;
    }
    if (const std::shared_ptr<RecordingWriter> writer = writer_) {
        const RecordingWriter::FinishResult finished = co_await writer->finish(seconds);
        if (!self)
            co_return;
        if (!finished && !originalFailure_ && !cancelled_) {
            if (const auto *recordingFailure = std::get_if<RecordingFailure>(&finished.error()))
                originalFailure_ = *recordingFailure;
            else
                originalFailure_ = RecordingFailure{finalizeStage, std::get<Error>(finished.error())};
        }
    }
    finishing_ = false;
    writer_.reset();
    if (restoreWindows)
        restoreWindows();

    if (originalFailure_) {
        setState(RecordingState::idle);
        const RecordingFailure shown = *originalFailure_;
        const QString note = noteAbout(file_);
        co_await presentFailure(shown, note);
    } else if (cancelled_) {
        if (file_)
            QFile::remove(*file_);
        file_.reset();
        setState(RecordingState::idle);
    } else if (file_) {
        setState(RecordingState::awaitingSave);
        co_await save();
    } else {
        setState(RecordingState::idle);
    }
}

QCoro::Task<> RecordingService::presentFailure(RecordingFailure failure, QString note)
{
    if (quitting_) {
        std::fprintf(stderr, "tessaloom: the recording could not complete.\n%s\n%s\n", qPrintable(failure.details()),
                     qPrintable(note));
        co_return;
    }
    co_await prompts_.showFailure(std::move(failure), std::move(note));
}

QCoro::Task<> RecordingService::save()
{
    if (state_ != RecordingState::awaitingSave || !file_ || presentingSave_)
        co_return;
    presentingSave_ = true;
    QPointer<RecordingService> self(this);
    const QString movie = *file_;
    std::optional<QDateTime> recordedAt;
    if (recovered_ && recovered_->first == movie)
        recordedAt = recovered_->second;
    const Result<QString> moved = moveToDownloads(movie, recordedAt);
    if (!moved) {
        const RecordingFailure failure{saveStage, moved.error()};
        const QString note =
            QStringLiteral("Recording retained at ") + movie + QStringLiteral(". Use Save Recording to retry.");
        co_await presentFailure(failure, note);
        if (self)
            presentingSave_ = false;
        co_return;
    }
    file_.reset();
    recovered_.reset();
    if (!quitting_) {
        const QString name = QFileInfo(*moved).fileName();
        const RecordingPrompts::SavedAnswer answer = co_await prompts_.saved(name);
        if (!self)
            co_return;
        if (answer == RecordingPrompts::SavedAnswer::openVideo)
            prompts_.openFile(*moved);
        else if (answer == RecordingPrompts::SavedAnswer::showInFolder)
            prompts_.showInFolder(*moved);
    }
    setState(RecordingState::idle);
    presentingSave_ = false;
}

QCoro::Task<> RecordingService::recover()
{
    if (state_ != RecordingState::idle)
        co_return;
    QPointer<RecordingService> self(this);
    const QString folder = CapturePaths::recordingsFolder();
    // Temporaries of a rewrite that a kill interrupted; the movies themselves stay.
    MovieFile::removeLeftovers(folder);
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : names) {
        // A session may have started while an alert of this scan was open.
        if (state_ != RecordingState::idle)
            co_return;
        if (QFileInfo(name).suffix() != QStringLiteral("mp4"))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        const MovieInspection movie = MovieInspection::of(path);
        if (movie.playable) {
            file_ = path;
            // Named by when it was recorded, not by when it was found.
            recovered_.emplace(path, recordedAt(path, movie));
            setState(RecordingState::awaitingSave);
            co_await save();
            if (!self || state_ != RecordingState::idle)
                co_return;
            continue;
        }
        // A session killed before its first frame leaves a file with no picture in
        // it: there is nothing to offer.
        if (MovieInspection::holdsNothing(path)) {
            QFile::remove(path);
            continue;
        }
        // Anything else is the user's and is never deleted unasked: it is moved aside,
        // so that it is not offered again at every start, and the alert says where.
        const Result<QString> kept = moveAside(path);
        const QString keptAt = kept ? *kept : path;
        setState(RecordingState::finalizing);
        const RecordingPrompts::LeftoverAnswer answer = co_await prompts_.unrecoverable(keptAt);
        if (!self)
            co_return;
        if (answer == RecordingPrompts::LeftoverAnswer::discard)
            QFile::remove(keptAt);
        else if (answer == RecordingPrompts::LeftoverAnswer::showInFolder)
            prompts_.showInFolder(keptAt);
        setState(RecordingState::idle);
    }
}

QCoro::Task<> RecordingService::finishForQuit()
{
    quitting_ = true;
    QPointer<RecordingService> self(this);
    // A movie being finished by an earlier stop is waited for; the question about an
    // unplayable leftover is not (the file stays for the next launch).
    while (self && finishing_)
        co_await qCoro(this, &RecordingService::stateChanged);
    if (!self)
        co_return;
    const std::optional<RecordingFailure> none;
    co_await stop(none);
    if (self && state_ == RecordingState::awaitingSave)
        co_await save();
}

void RecordingService::systemWillSleep() { stop(); }

void RecordingService::displaysChanged()
{
    if (state_ != RecordingState::recording || !display_)
        return;
    const Result<std::vector<DisplayInfo>> displays = backend_.displays();
    const bool unchanged = displays && std::any_of(displays->begin(), displays->end(), [this](const DisplayInfo &d) {
                               return d.id == display_->id && d.pixelGeometry == display_->pixelGeometry;
                           });
    if (!unchanged)
        stop();
}

} // namespace tessaloom
