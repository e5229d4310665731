// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"
#include "recording/RecordingFailure.h"
#include "recording/RecordingPrompts.h"
#include "recording/RecordingRun.h"
#include "recording/RecordingState.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessaloom {

class AppPreferences;

// The recording a user drives: the display chooser, the countdown, the recording run
// (writer, stream, start watchdog, the movie's length: see RecordingRun), the stop,
// and what becomes of the movie afterwards (saved into Downloads, or kept and explained
// in the failure alert). At launch recover() offers the movies that a crash or a kill
// left in the working folder. States and their order are those of RecordingState.
//
// The countdown runs when the preference "recordingCountdown" is on; tests and scripts
// that want the stream to start at once turn it off in the settings file
// (~/.config/Tessaloom/Tessaloom.json: {"recordingCountdown": false}). Even without
// the countdown, a quarter of a second passes between hiding our windows and the
// first frame, so the screen shows what they covered.
//
// Created once by the application on the GUI thread and used only there. start(),
// stop(), save() and recover() suspend while they wait for the user, timers and the
// run; every step after a wait re-reads the state, the session's identity and whether
// it was cancelled, because another command may have run meanwhile. The run's signals
// are acted on only while their session is current. Where the stream asks the user
// nothing (X11), the run's writer and stream are made while the countdown and the
// pause run, the writer holding the frames back, so the movie starts the moment the
// pause ends; a cancel then lets both go and removes the file. Elsewhere the writer is
// made during the pause and the stream started after it. A stop while the writer is
// being made after the pause waits for it and finishes it like any other.
class RecordingService : public QObject {
    Q_OBJECT
public:
    // Waits that tests shorten.
    struct Timings {
        // Between hiding our windows (and the countdown) and starting the stream.
        std::chrono::milliseconds settle{250};
        // How long the stream may take to write its first frame.
        std::chrono::milliseconds firstFrame{8000};
        // How long a stop before the first frame still waits for it: a desktop whose
        // cast sends nothing for a still screen has its first picture taken another,
        // slower way (one to three seconds).
        std::chrono::milliseconds firstFrameAfterStop{5000};
    };

    // Stage and texts of the failures this service and its run raise themselves.
    static inline const QString &prepareStage = RecordingRun::prepareStage;
    static inline const QString &firstFrameStage = RecordingRun::firstFrameStage;
    static inline const QString finalizeStage = QStringLiteral("Finalize MP4");
    static inline const QString saveStage = QStringLiteral("Save to Downloads");

    // The backend, preferences and prompts must outlive the service.
    RecordingService(ScreenBackend &backend, AppPreferences &preferences, RecordingPrompts &prompts,
                     QObject *parent = nullptr);
    ~RecordingService() override;

    Timings timings;

    RecordingState state() const { return state_; }
    // "mm:ss" of the movie so far (its length were it stopped now); "00:00" before
    // its first frame.
    QString elapsed() const;
    // The moment the current movie's length counts from, once its first frame was
    // written (see RecordingRun::lengthAt).
    std::optional<std::chrono::steady_clock::time_point> movieStart() const;
    // Whole seconds of `elapsed` as "mm:ss", minutes not capped ("125:07").
    static QString elapsedText(std::chrono::milliseconds elapsed);

    // The movie of the current or last session, kept after a failure until the next
    // start; the first failure of that session.
    const std::optional<QString> &file() const { return file_; }
    const std::optional<RecordingFailure> &originalFailure() const { return originalFailure_; }
    // The identity of the current (or last) session, fresh at every start.
    QUuid sessionId() const { return sessionId_; }

    // Starts a session when idle: chooser, then `hide` (called at most once, after a
    // display was chosen; a genuine step of the caller's, run in the middle of this
    // one), countdown, pause, writer and stream. Never fails to its caller: problems
    // end the session with a failure alert.
    QCoro::Task<> start(std::function<void()> hide);
    // Cancels a session that is still being prepared, or stops the recording and
    // finishes the movie, which is then saved (or, after a failure, kept and shown in
    // the failure alert). Once the user was told the recording started (`starting`),
    // a stop is never a silent cancel: it waits a little for a first frame still on
    // its way and saves a movie of it as long as the recording ran, or says in the
    // failure alert that nothing was recorded. Does nothing in idle, finalizing and
    // awaitingSave.
    QCoro::Task<> stop(std::optional<RecordingFailure> failure = std::nullopt);
    // In awaitingSave: checks that the movie plays, moves it into Downloads under a
    // free "Recording-<date>.mp4" name and shows the "saved" alert; then idle. A
    // failure is shown and changes nothing, so the record command retries it.
    QCoro::Task<> save();
    // When idle: offers every ".mp4" left in the working folder, one after the other;
    // playable ones are saved, others may be kept, discarded or shown in the folder.
    QCoro::Task<> recover();
    // The path of quitting: stops a running session and saves its movie, without
    // waiting for anyone's click (the "saved" alert is not shown, and a failure goes to
    // standard error; a movie that could not be saved stays for the next launch's
    // recover()). Pending questions of this service are closed as cancelled.
    QCoro::Task<> finishForQuit();

    // The system is about to sleep: a session stops as if the user stopped it.
    void systemWillSleep();
    // The display configuration changed: a recording whose display is gone or has a
    // new size or place stops as if the user stopped it; otherwise nothing happens.
    void displaysChanged();

    // Where the run's signals land. Public so that tests can play a late delivery of
    // an earlier session; a session other than the current one is ignored.
    void deliverFirstFrame(const QUuid &session);
    void deliverInterruption(const QUuid &session, const RecordingFailure &failure);

signals:
    // After every change of state (also to the same state) and once a second while
    // recording.
    void changed();
    // The windows hidden through start()'s `hide` may be shown again.
    void windowsMayReturn();
    // A message for the user when the screen cannot be captured at all (the backend
    // refused access); the state returns to idle, nothing is a failure.
    void captureRefused(const QString &message);
    // The current session's first frame was written, or a failure ended its wait for
    // one (what a stop before the first frame awaits).
    void firstFrameSettled();

private:
    // The steps of start().
    QUuid beginSession();
    QCoro::Task<std::optional<DisplayInfo>> chooseDisplay(QUuid session);
    std::shared_ptr<RecordingRun> makeRun(QUuid session, const DisplayInfo &display);
    QCoro::Task<bool> countDown(QUuid session);
    void beginMovie(const std::shared_ptr<RecordingRun> &run);

    QCoro::Task<> failStart(QUuid session, Error error);
    QCoro::Task<> finishRun(std::chrono::steady_clock::time_point stop);
    QCoro::Task<> presentFailure(RecordingFailure failure, QString note);
    void setState(RecordingState state);
    void watchDisplays();

    ScreenBackend &backend_;
    AppPreferences &preferences_;
    RecordingPrompts &prompts_;

    RecordingState state_ = RecordingState::idle;
    QUuid sessionId_;
    bool cancelled_ = false;
    bool promptOpen_ = false;
    bool presentingSave_ = false;
    bool quitting_ = false;
    // A stop is finishing the movie.
    bool finishing_ = false;
    std::optional<QString> file_;
    // A movie found by recover() and when it was recorded: saved, it is named by that
    // time rather than the present one.
    std::optional<std::pair<QString, QDateTime>> recovered_;
    std::optional<RecordingFailure> originalFailure_;
    // A stop before the first frame waits for it; the stream may still be handed over.
    bool awaitingFirstFrame_ = false;
    // The display being recorded, as it was when the session started.
    std::optional<DisplayInfo> display_;
    // The current session's run, from the countdown until its movie is finished. Its
    // start-up (RecordingRun::prepare()) holds it as well until it has completed.
    std::shared_ptr<RecordingRun> run_;
    QTimer ticker_;
};

} // namespace tessaloom
