// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingService.h"

#include "base/FileOps.h"
#include "record/CaptureRecord.h"
#include "recording/MovieFile.h"
#include "recording/MovieInspection.h"
#include "recording/RecordingRun.h"
#include "recording/RecordingWriter.h"
#include "recording/SystemSleepWatch.h"
#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <cerrno>
#include <cstdio>

namespace tessaloom {
namespace {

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

RecordingService::RecordingService(ScreenBackend &backend, AppPreferences &preferences, RecordingPrompts &prompts,
                                   QObject *parent)
    : QObject(parent), backend_(backend), preferences_(preferences), prompts_(prompts), sessionId_(QUuid::createUuid())
{
    ticker_.setInterval(std::chrono::seconds(1));
    connect(&ticker_, &QTimer::timeout, this, &RecordingService::changed);
    auto *sleep = new SystemSleepWatch(this);
    connect(sleep, &SystemSleepWatch::sleeping, this, &RecordingService::systemWillSleep);
    watchDisplays();
}

RecordingService::~RecordingService()
{
    if (run_) {
        if (!run_->begun())
            run_->abandon();
        run_->stopStream();
    }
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
    std::optional<std::chrono::duration<double>> length;
    if (run_)
        length = run_->lengthAt(std::chrono::steady_clock::now());
    return elapsedText(
        std::chrono::duration_cast<std::chrono::milliseconds>(length.value_or(std::chrono::duration<double>(0))));
}

std::optional<std::chrono::steady_clock::time_point> RecordingService::movieStart() const
{
    if (!run_)
        return std::nullopt;
    return run_->movieStart();
}

void RecordingService::setState(RecordingState state)
{
    state_ = state;
    emit changed();
}

QCoro::Task<> RecordingService::start(std::function<void()> hide)
{
    if (state_ != RecordingState::idle)
        co_return;
    QPointer<RecordingService> self(this);
    const QUuid id = beginSession();
    const std::optional<DisplayInfo> display = co_await chooseDisplay(id);
    if (!self || !display)
        co_return;
    display_ = display;
    if (hide)
        hide();
    setState(RecordingState::countdown);

    // Held here until its start-up has completed, whatever becomes of the session.
    const std::shared_ptr<RecordingRun> run = makeRun(id, *display);
    if (!run)
        co_return;
    const auto prepareRun = [](std::shared_ptr<RecordingRun> run) -> QCoro::Task<> { co_await run->prepare(); };
    std::optional<QCoro::Task<>> making;
    // A run that starts early has its writer and stream made while the countdown and
    // the pause run.
    if (run->settings().startsEarly)
        making.emplace(prepareRun(run));
    const bool onTime = co_await countDown(id);
    if (!self)
        co_return;
    if (!onTime) {
        // The session ended during the countdown or the pause; what was made for it,
        // and its file, go with it.
        run->abandon();
        if (making)
            co_await *making;
        co_return;
    }
    if (!making)
        making.emplace(prepareRun(run));
    beginMovie(run);
    co_await *making;
}

// A fresh session in `preparing`; its identity.
QUuid RecordingService::beginSession()
{
    sessionId_ = QUuid::createUuid();
    run_.reset();
    file_.reset();
    originalFailure_.reset();
    display_.reset();
    cancelled_ = false;
    setState(RecordingState::preparing);
    return sessionId_;
}

// The working folder, access to the screen, and the display the user chooses; empty
// when the session ended here (and was told so).
QCoro::Task<std::optional<DisplayInfo>> RecordingService::chooseDisplay(QUuid session)
{
    QPointer<RecordingService> self(this);
    // Whether this session is still the current one and preparing, after a wait.
    const auto still = [&] { return self && sessionId_ == session && state_ == RecordingState::preparing; };

    if (Result<void> prepared = CapturePaths::prepare(CapturePaths::recordingsFolder()); !prepared) {
        co_await failStart(session, prepared.error());
        co_return std::nullopt;
    }

    Result<void> access = co_await backend_.ensureAccess();
    if (!still())
        co_return std::nullopt;
    if (!access) {
        emit captureRefused(RecordingErrors::captureUnavailable(access.error()).description);
        setState(RecordingState::idle);
        co_return std::nullopt;
    }

    const Result<std::vector<DisplayInfo>> displays = backend_.displays();
    if (!displays) {
        co_await failStart(session, displays.error());
        co_return std::nullopt;
    }
    std::optional<int> chosen;
    if (!displays->empty()) {
        QStringList items;
        for (size_t i = 0; i < displays->size(); ++i)
            items << QStringLiteral("Display %1 — %2").arg(i + 1).arg(displayLabel((*displays)[i]));
        promptOpen_ = true;
        chosen = co_await prompts_.chooseDisplay(items);
        if (!self)
            co_return std::nullopt;
        promptOpen_ = false;
    }
    // A stop while the chooser was open has already ended the session and said so.
    if (!still())
        co_return std::nullopt;
    if (!chosen || *chosen < 0 || size_t(*chosen) >= displays->size() || cancelled_) {
        setState(RecordingState::idle);
        co_return std::nullopt;
    }
    co_return (*displays)[size_t(*chosen)];
}

// The session's run, into a new file of the working folder; empty when the folder
// cannot be prepared (the session then failed).
std::shared_ptr<RecordingRun> RecordingService::makeRun(QUuid session, const DisplayInfo &display)
{
    const QString folder = CapturePaths::recordingsFolder();
    if (Result<void> prepared = CapturePaths::prepare(folder); !prepared) {
        failStart(session, prepared.error());
        return nullptr;
    }
    RecordingRun::Settings settings;
    settings.display = display;
    settings.path =
        folder + QStringLiteral("/Recording-") + canonicalUuidText(QUuid::createUuid()) + QStringLiteral(".mp4");
    settings.showsCursor = preferences_.recordingCursor();
    // Making the writer and starting the stream (a connection, shared memory and images
    // for the reads) take from a few milliseconds to more than a second. A stream that
    // asks the user nothing is started while the countdown and the pause run, so the
    // movie starts when they end; a stream that shows the desktop's own dialog waits
    // for the pause, and only the writer is made during it.
    const ScreenCapabilities can = backend_.capabilities();
    settings.startsEarly = !can.hasOwnPicker && !can.needsConsent;
    settings.firstFrameLimit = timings.firstFrame;
    run_ = std::make_shared<RecordingRun>(backend_, std::move(settings));
    connect(run_.get(), &RecordingRun::firstFrameWritten, this, [this, session] { deliverFirstFrame(session); });
    connect(run_.get(), &RecordingRun::failed, this,
            [this, session](const RecordingFailure &failure) { deliverInterruption(session, failure); });
    return run_;
}

// The countdown, when the preference asks for it, then the pause that lets the screen
// show what our windows covered. False when the session ended meanwhile.
QCoro::Task<bool> RecordingService::countDown(QUuid session)
{
    QPointer<RecordingService> self(this);
    const auto still = [&] { return self && sessionId_ == session && state_ == RecordingState::countdown; };
    if (preferences_.recordingCountdown()) {
        promptOpen_ = true;
        const bool ranOut = co_await prompts_.countdown();
        if (!self)
            co_return false;
        promptOpen_ = false;
        if (!still() || !ranOut) {
            if (still()) {
                setState(RecordingState::idle);
                emit windowsMayReturn();
            }
            co_return false;
        }
    }
    {
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(timings.settle);
        co_await pause;
    }
    // A cancel during the pause has already ended the session.
    co_return still();
}

// The pause is over: the user is told the recording started, and the movie starts.
void RecordingService::beginMovie(const std::shared_ptr<RecordingRun> &run)
{
    file_ = run->path();
    // Begun before the state says so, so that a stop heard with the new state finds
    // the movie started and waits for its first frame.
    run->begin(std::chrono::steady_clock::now());
    if (state_ == RecordingState::countdown)
        setState(RecordingState::starting);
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

void RecordingService::deliverFirstFrame(const QUuid &session)
{
    if (sessionId_ != session)
        return;
    if (awaitingFirstFrame_)
        emit firstFrameSettled();
    if (state_ != RecordingState::starting)
        return;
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
    if (state_ == RecordingState::countdown && run_ && !run_->begun()) {
        run_->fail(failure);
        return;
    }
    stop(failure);
}

QCoro::Task<> RecordingService::stop(std::optional<RecordingFailure> failure)
{
    if (state_ == RecordingState::idle || state_ == RecordingState::finalizing
        || state_ == RecordingState::awaitingSave)
        co_return;
    QPointer<RecordingService> self(this);
    const auto stoppedAt = std::chrono::steady_clock::now();
    if (!originalFailure_ && failure)
        originalFailure_ = failure;
    if ((state_ == RecordingState::preparing || state_ == RecordingState::countdown) && !failure) {
        cancelled_ = true;
        if (promptOpen_)
            prompts_.abort();
        setState(RecordingState::idle);
        emit windowsMayReturn();
        co_return;
    }

    // The user was told the recording started, so a stop before the first frame is no
    // cancel: what the stream still sends makes the movie, or the user hears that
    // nothing was recorded.
    const bool beforeFirstFrame = state_ == RecordingState::starting && !failure;
    cancelled_ = false;
    if (promptOpen_)
        prompts_.abort();
    setState(RecordingState::finalizing);
    const std::shared_ptr<RecordingRun> run = run_;
    if (run)
        run->cancelWatchdog();
    ticker_.stop();
    // A writer that exists, or is still being made, may still get the first frame from
    // the stream (which may itself still be starting): the start-up goes on meanwhile.
    // A quit does not wait for it.
    if (beforeFirstFrame && run && run->hasWriter() && !run->hasFirstFrame() && !quitting_) {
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
    if (beforeFirstFrame && !(run && run->hasFirstFrame()) && !originalFailure_)
        originalFailure_ = RecordingFailure{firstFrameStage, RecordingErrors::stoppedBeforeFirstFrame()};

    // A writer still being made belongs to this stop from now on: it is waited for and
    // finished like any other, so its file is handled below and its threads end here.
    finishing_ = true;
    if (run)
        co_await finishRun(stoppedAt);
    if (!self)
        co_return;
    finishing_ = false;
    emit windowsMayReturn();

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

// Stops the run's stream, finishes its movie as stopped at `stop` and lets the run go.
// A failure to finish is the session's unless it already has one; a writer that could
// not be made is no failure of this session.
QCoro::Task<> RecordingService::finishRun(std::chrono::steady_clock::time_point stop)
{
    QPointer<RecordingService> self(this);
    const std::shared_ptr<RecordingRun> run = run_;
    // Returns once no frame or stop of the stream can be delivered any more.
    run->stopStream();
    const RecordingWriter::FinishResult finished = co_await run->finish(stop);
    if (!self)
        co_return;
    if (!finished && !originalFailure_ && !cancelled_) {
        if (const auto *recordingFailure = std::get_if<RecordingFailure>(&finished.error()))
            originalFailure_ = *recordingFailure;
        else
            originalFailure_ = RecordingFailure{finalizeStage, std::get<Error>(finished.error())};
    }
    if (run_ == run)
        run_.reset();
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
        co_await qCoro(this, &RecordingService::changed);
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
