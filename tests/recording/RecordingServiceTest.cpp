// SPDX-License-Identifier: GPL-3.0-or-later
// The recording a user drives, over the fake screen backend and the real writer: the
// runs through its states as a table, the start watchdog, saving and its retry, the
// recovery of leftovers at launch, and the elapsed text.

#include "FakeScreenBackend.h"
#include "FirstFrame.h"
#include "MovieProbe.h"
#include "SmallDisplay.h"
#include "ScriptedPrompts.h"

#include "recording/MovieFile.h"
#include "recording/RecordingRun.h"
#include "recording/RecordingService.h"
#include "recording/RecordingWriter.h"
#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"
#include "storage/JsonSettings.h"

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tessaloom;
using namespace tessaloom::test;
using namespace std::chrono_literals;
using State = RecordingState;

namespace {

const Error streamGone = screenError(ScreenErrorCode::streamStoppedBySystem, QStringLiteral("The server went away."));

QStringList moviesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files | QDir::Hidden);
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 20s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Threads of writers still alive in this process; the kernel keeps the first 15
// characters of their names ("Tessaloom.recording.frames", "….screen").
int writerThreads()
{
    int count = 0;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + u'/' + task + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("Tessaloom.recor"))
            ++count;
    }
    return count;
}

// Keeps the global thread pool busy, with room for nothing else, until freed: work
// queued on it meanwhile (the writer being made) waits.
class BusyPool {
public:
    BusyPool()
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] { freed_.acquire(); });
    }
    ~BusyPool()
    {
        free();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(threads_);
    }
    void free()
    {
        if (!std::exchange(isFree_, true))
            freed_.release();
    }

private:
    const int threads_ = QThreadPool::globalInstance()->maxThreadCount();
    QSemaphore freed_;
    bool isFree_ = false;
};

// A service over a fake display of 64 × 48 pixels whose stream shows three colours
// 50 ms apart; the countdown is off, and the pause before the stream is short. Every
// harness starts with an empty Downloads folder.
struct Harness {
    QTemporaryDir dir;
    FakeScreenBackend backend;
    AppPreferences preferences{JsonSettings::atPath(dir.filePath(QStringLiteral("settings.json"))), std::nullopt};
    test::ScriptedPrompts prompts;
    RecordingService service{backend, preferences, prompts};
    std::vector<State> states;
    int hides = 0;
    int restores = 0;
    // Runs once when the service first reaches `at` (after `delay`, or without
    // `delay` from inside the change itself).
    std::function<void(Harness &)> act;
    State at = State::recording;
    std::optional<std::chrono::milliseconds> delay = std::chrono::milliseconds(0);
    bool acted = false;
    // Seconds from reaching `at` to acting: the delay as a loaded machine kept it, which
    // is what a movie stopped by `act` is judged against.
    double actedAfter = 0;

    Harness()
    {
        QDir(CapturePaths::downloadsFolder()).removeRecursively();
        test::showSmallDisplay(backend);
        preferences.setRecordingCountdown(false);
        service.timings.settle = 10ms;
        QObject::connect(&service, &RecordingService::changed, [this] {
            if (states.empty() || states.back() != service.state())
                states.push_back(service.state());
            if (act && !acted && service.state() == at) {
                acted = true;
                const auto reached = std::chrono::steady_clock::now();
                const auto actNow = [this, reached] {
                    actedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - reached).count();
                    act(*this);
                };
                if (delay)
                    QTimer::singleShot(*delay, actNow);
                else
                    actNow();
            }
        });
        QObject::connect(&service, &RecordingService::windowsMayReturn, [this] { ++restores; });
    }

    // Starts a session and waits until it is over (idle again, no alert open, and the
    // start itself has ended).
    void run()
    {
        const size_t before = states.size();
        const QCoro::Task<> starting = service.start([this] { ++hides; });
        EXPECT_TRUE(waitUntil([&] {
            return states.size() > before + 1 && service.state() == State::idle && starting.isReady();
        })) << "stuck in state "
            << int(service.state());
        // Let a save or alert still running finish its last step.
        QCoreApplication::processEvents();
    }

    QStringList working() const { return moviesIn(CapturePaths::recordingsFolder()); }
    QStringList saved() const { return moviesIn(CapturePaths::downloadsFolder()); }
};

TEST(RecordingService, ScriptedRunsThroughTheStates)
{
    struct Run {
        const char *what;
        std::function<void(Harness &)> set;
        std::vector<State> states;
        int hides;
        int restores;
        // The stage of the one failure shown, or empty for none.
        QString failureStage;
        int savedMovies;
        int leftMovies;
    };
    const auto stopAt = [](State at, std::optional<std::chrono::milliseconds> delay = 0ms) {
        return [at, delay](Harness &h) {
            h.at = at;
            h.delay = delay;
            h.act = [](Harness &h) { h.service.stop(); };
        };
    };
    const std::vector<State> saved = {State::preparing,  State::countdown,    State::starting, State::recording,
                                      State::finalizing, State::awaitingSave, State::idle};
    const std::vector<State> failed = {State::preparing, State::countdown,  State::starting,
                                       State::recording, State::finalizing, State::idle};
    const std::vector<Run> runs = {
        {"cancel in the chooser",
         [](Harness &h) { h.prompts.chosenDisplay.reset(); },
         {State::preparing, State::idle},
         0,
         0,
         {},
         0,
         0},
        {"stop while the chooser is open",
         [](Harness &h) { h.prompts.whileAsking = [&h] { h.service.stop(); }; },
         {State::preparing, State::idle},
         0,
         1,
         {},
         0,
         0},
        {"escape in the countdown",
         [](Harness &h) {
             h.preferences.setRecordingCountdown(true);
             h.prompts.countdownRunsOut = false;
         },
         {State::preparing, State::countdown, State::idle},
         1,
         1,
         {},
         0,
         0},
        {"stop during the countdown",
         [](Harness &h) {
             h.preferences.setRecordingCountdown(true);
             h.prompts.whileAsking = [&h] {
                 if (h.service.state() == State::countdown)
                     h.service.stop();
             };
         },
         {State::preparing, State::countdown, State::idle},
         1,
         1,
         {},
         0,
         0},
        // The user was told the recording started: a stop before the first frame is
        // never silent. Nothing comes: the alert says nothing was recorded.
        {"stop while starting (no frame comes)",
         [&](Harness &h) {
             h.backend.streamImages.clear();
             h.service.timings.firstFrameAfterStop = 300ms;
             stopAt(State::starting)(h);
         },
         {State::preparing, State::countdown, State::starting, State::finalizing, State::idle},
         1,
         1,
         QStringLiteral("First video frame"),
         0,
         0},
        // The first frame comes after the stop (a desktop slow to send a still
        // screen's first picture): it makes a short movie, saved as any other.
        {"stop while starting (the first frame comes after the stop)",
         [&](Harness &h) {
             h.backend.streamGap = 400ms;
             h.service.timings.firstFrameAfterStop = 10s;
             stopAt(State::starting)(h);
         },
         {State::preparing, State::countdown, State::starting, State::finalizing, State::awaitingSave, State::idle},
         1,
         1,
         {},
         1,
         0},
        // The writer is made during the pause before the stream; a stop then removes
        // the file it made and ends its threads. A stop as soon as the session is
        // `starting`, before the writer exists, lets the start-up finish.
        {"stop during the pause before the stream",
         stopAt(State::countdown),
         {State::preparing, State::countdown, State::idle},
         1,
         1,
         {},
         0,
         0},
        {"stop while the writer is being made",
         [&](Harness &h) {
             stopAt(State::starting, std::nullopt)(h);
             h.act = [busy = std::make_shared<BusyPool>()](Harness &h) {
                 h.service.stop();
                 // Idle only once the writer is made and let go, so that quitting
                 // then leaves nothing of the session running.
                 EXPECT_EQ(h.service.state(), State::finalizing);
                 busy->free();
             };
         },
         // The start-up goes on while the stop waits: the first frame makes the movie.
         {State::preparing, State::countdown, State::starting, State::finalizing, State::awaitingSave, State::idle},
         1,
         1,
         {},
         1,
         0},
        {"stop while recording", stopAt(State::recording, 400ms), saved, 1, 1, {}, 1, 0},
        {"sleep while recording",
         [&](Harness &h) {
             stopAt(State::recording, 400ms)(h);
             h.act = [](Harness &h) { h.service.systemWillSleep(); };
         },
         saved,
         1,
         1,
         {},
         1,
         0},
        {"the recorded display resized while recording",
         [&](Harness &h) {
             stopAt(State::recording, 400ms)(h);
             h.act = [](Harness &h) {
                 // Another display changing leaves the recording alone.
                 h.backend.displayList.push_back(
                     DisplayInfo{10, QStringLiteral("OTHER"), QRect(64, 0, 64, 48), QRectF(64, 0, 64, 48), 1});
                 h.service.displaysChanged();
                 EXPECT_EQ(h.service.state(), State::recording);
                 h.backend.displayList.front().pixelGeometry = QRect(0, 0, 32, 48);
                 h.service.displaysChanged();
             };
         },
         saved,
         1,
         1,
         {},
         1,
         0},
        {"the stream fails while recording", [](Harness &h) { h.backend.streamStop = streamGone; }, failed, 1, 1,
         QStringLiteral("Screen capture stream"), 0, 1},
        {"two failures while recording: the first is shown",
         [&](Harness &h) {
             stopAt(State::recording, 200ms)(h);
             h.act = [](Harness &h) {
                 const QUuid id = h.service.sessionId();
                 h.service.deliverInterruption(id, RecordingFailure{QStringLiteral("First"), streamGone});
                 h.service.deliverInterruption(id, RecordingFailure{QStringLiteral("Second"), streamGone});
             };
         },
         failed, 1, 1, QStringLiteral("First"), 0, 1},
        {"the stream cannot start",
         [](Harness &h) { h.backend.streamError = streamGone; },
         {State::preparing, State::countdown, State::starting, State::finalizing, State::idle},
         1,
         1,
         QStringLiteral("Prepare recording"),
         0,
         0},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.what);
        Harness h;
        run.set(h);
        h.run();
        EXPECT_EQ(h.states, run.states);
        EXPECT_EQ(h.hides, run.hides);
        EXPECT_EQ(h.restores, run.restores);
        ASSERT_EQ(h.prompts.failures.size(), run.failureStage.isEmpty() ? 0u : 1u);
        if (!run.failureStage.isEmpty()) {
            EXPECT_EQ(h.prompts.failures[0].first.stage, run.failureStage);
        }
        EXPECT_EQ(h.saved().size(), run.savedMovies);
        EXPECT_EQ(h.prompts.savedNames, h.saved());
        EXPECT_EQ(h.working().size(), run.leftMovies);
        // (A joined thread may linger in the kernel's list for a moment after it
        // said it is done.)
        EXPECT_TRUE(waitUntil([] { return writerThreads() == 0; }, 2s)) << writerThreads() << " writer threads";
        // The file's name stays known after a failure, for the next start to clear.
        EXPECT_EQ(h.service.file().has_value(), !run.failureStage.isEmpty());
    }
}

TEST(RecordingService, WhatTheRecordingAndItsFailuresLeave)
{
    {
        // A failure while recording keeps a playable partial movie and says where.
        Harness h;
        h.backend.streamStop = streamGone;
        h.run();
        ASSERT_EQ(h.prompts.failures.size(), 1u);
        const auto &[failure, note] = h.prompts.failures[0];
        EXPECT_EQ(failure.error, streamGone);
        ASSERT_TRUE(h.service.file());
        EXPECT_EQ(note, QStringLiteral("A playable partial recording is retained at ") + *h.service.file());
        EXPECT_GT(test::decodedSeconds(*h.service.file()), 0.0);
    }
    // A source that never delivers a frame is ended by the watchdog; the writer made
    // no file. The alert names the permission only where the desktop asks for one; on
    // X11 it says the X server sent no picture.
    for (const bool consent : {false, true}) {
        SCOPED_TRACE(consent ? "a desktop that asks for consent" : "X11");
        Harness h;
        h.backend.can.needsConsent = consent;
        h.backend.streamImages.clear();
        h.service.timings.firstFrame = 300ms;
        h.run();
        ASSERT_EQ(h.prompts.failures.size(), 1u);
        const auto &[failure, note] = h.prompts.failures[0];
        EXPECT_EQ(failure.stage, QStringLiteral("First video frame"));
        EXPECT_EQ(failure.error.code, int(RecordingErrorCode::noFrameInTime));
        EXPECT_EQ(failure.error.description.contains(QStringLiteral("permission")), consent)
            << failure.error.description.toStdString();
        EXPECT_EQ(failure.error.description.contains(QStringLiteral("X server")), !consent)
            << failure.error.description.toStdString();
        EXPECT_EQ(note, QStringLiteral("No recording file was created."));
        EXPECT_TRUE(h.working().isEmpty());
    }
    {
        // A recording of about a second of the chosen display, with the cursor as the
        // preference says, saved under its date and opened as asked.
        Harness h;
        h.backend.displayList.insert(
            h.backend.displayList.begin(),
            DisplayInfo{4, QStringLiteral("DP-1"), QRect(0, 0, 32, 32), QRectF(0, 0, 32, 32), 1});
        h.prompts.chosenDisplay = 1;
        h.prompts.savedAnswer = RecordingPrompts::SavedAnswer::openVideo;
        h.preferences.setRecordingCursor(false);
        h.at = State::recording;
        h.delay = 1000ms;
        h.act = [](Harness &h) { h.service.stop(); };
        h.run();
        ASSERT_EQ(h.prompts.choosers.size(), 1u);
        EXPECT_EQ(h.prompts.choosers[0], (QStringList{"Display 1 — DP-1", "Display 2 — SMALL"}));
        ASSERT_EQ(h.backend.streams.size(), 1u);
        EXPECT_EQ(h.backend.streams[0].displayId, 9u);
        EXPECT_FALSE(h.backend.streams[0].showsCursor);
        ASSERT_EQ(h.saved().size(), 1);
        EXPECT_TRUE(h.saved()[0].startsWith(QStringLiteral("Recording-")));
        const QString movie = CapturePaths::downloadsFolder() + u'/' + h.saved()[0];
        EXPECT_EQ(h.prompts.opened, QStringList{movie});
        const test::MovieFacts facts = test::probeMovie(movie);
        ASSERT_TRUE(facts.readable) << facts.error.toStdString();
        EXPECT_EQ(facts.videoCodec, QStringLiteral("h264"));
        EXPECT_NEAR(facts.duration, h.actedAfter, 0.3);
        EXPECT_FALSE(h.service.file());
    }
}

// Screen reads that block until released, as when the display server does not answer:
// the delivery thread waits in block(). A helper thread releases them after `limit` at
// the latest, so a test whose GUI thread waits for the read sees it late instead of
// hanging.
class StalledReads {
public:
    explicit StalledReads(std::chrono::seconds limit)
        : releaser_([this, limit] {
              std::unique_lock lock(mutex_);
              changed_.wait_for(lock, limit, [this] { return released_; });
              released_ = true;
              changed_.notify_all();
          })
    {}
    ~StalledReads()
    {
        release();
        releaser_.join();
    }
    void block()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return released_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool released()
    {
        std::lock_guard lock(mutex_);
        return released_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::thread releaser_;
};

TEST(RecordingService, AStalledScreenReadEndsInTheWatchdogAlertWhileTheReadStillHangs)
{
    for (const bool duringStart : {false, true}) {
        SCOPED_TRACE(duringStart ? "a read of the stream's start-up" : "the first frame's read");
        Harness h;
        h.service.timings.firstFrame = 300ms;
        StalledReads stall(30s);
        if (duringStart)
            h.backend.streamWarmUp = [&] { stall.block(); };
        else
            h.backend.beforeRead = [&] { stall.block(); };
        const QCoro::Task<> starting = h.service.start({});

        // The GUI thread goes on: the alert comes while the read still hangs.
        ASSERT_TRUE(waitUntil([&] { return !h.prompts.failures.empty() || stall.released(); }, 40s));
        EXPECT_FALSE(stall.released()) << "the alert came only once the read returned";
        ASSERT_EQ(h.prompts.failures.size(), 1u);
        EXPECT_EQ(h.prompts.failures[0].first.stage, QStringLiteral("First video frame"));
        EXPECT_EQ(h.prompts.failures[0].first.error.code, int(RecordingErrorCode::noFrameInTime));
        EXPECT_EQ(h.prompts.failures[0].second, QStringLiteral("No recording file was created."));
        EXPECT_EQ(h.service.state(), State::idle);

        // When the read returns at last, the abandoned session lets go of everything
        // and writes nothing.
        stall.release();
        EXPECT_TRUE(waitUntil([&] { return starting.isReady() && writerThreads() == 0; }))
            << writerThreads() << " writer threads";
        EXPECT_TRUE(h.working().isEmpty());
        EXPECT_EQ(h.prompts.failures.size(), 1u);
        EXPECT_EQ(h.service.state(), State::idle);

        // And the next recording works.
        h.backend.streamWarmUp = nullptr;
        h.backend.beforeRead = nullptr;
        h.at = State::recording;
        h.delay = 300ms;
        h.act = [](Harness &h) { h.service.stop(); };
        h.run();
        EXPECT_EQ(h.saved().size(), 1);
    }
}

TEST(RecordingService, AMovieWithoutRoomForItsRewriteIsSavedAsItWasRecorded)
{
    // Finishing rewrites the fragmented movie into an ordinary one beside it; when the
    // disk fills up during that copy, the complete fragmented movie is the recording.
    Harness h;
    MovieFile::rewriteWriteError = ENOSPC;
    h.at = State::recording;
    h.delay = 1000ms;
    h.act = [](Harness &h) { h.service.stop(); };
    h.run();
    MovieFile::rewriteWriteError = 0;
    EXPECT_TRUE(h.prompts.failures.empty()) << h.prompts.failures[0].first.details().toStdString();
    ASSERT_EQ(h.saved().size(), 1);
    EXPECT_EQ(h.prompts.savedNames, h.saved());
    const test::MovieFacts facts = test::probeMovie(CapturePaths::downloadsFolder() + u'/' + h.saved()[0]);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    EXPECT_NEAR(facts.duration, h.actedAfter, 0.3);
    // Nothing of the copy is left behind.
    EXPECT_TRUE(QDir(CapturePaths::recordingsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(RecordingService, AFailedSaveKeepsTheMovieAndTheStateUntilARetrySucceeds)
{
    Harness h;
    QString kept;
    // The movie is damaged the moment it waits for saving, before save() looks at it.
    QObject::connect(&h.service, &RecordingService::changed, [&] {
        if (h.service.state() == State::awaitingSave && kept.isEmpty()) {
            const QString movie = *h.service.file();
            kept = h.dir.filePath(QStringLiteral("kept.mp4"));
            ASSERT_TRUE(QFile::copy(movie, kept));
            QFile file(movie);
            ASSERT_TRUE(file.resize(40));
        }
    });
    h.at = State::recording;
    h.delay = 300ms;
    h.act = [](Harness &h) { h.service.stop(); };
    h.service.start({});
    ASSERT_TRUE(waitUntil([&] { return h.prompts.failures.size() == 1; }));
    // The alert closes.
    waitUntil([] { return false; }, 100ms);
    const auto &[failure, note] = h.prompts.failures[0];
    EXPECT_EQ(failure.stage, QStringLiteral("Save to Downloads"));
    EXPECT_EQ(failure.error.domain, ErrorDomain::file);
    EXPECT_EQ(failure.error.code, int(FileErrorCode::readCorruptFile));
    ASSERT_TRUE(h.service.file());
    EXPECT_EQ(note, QStringLiteral("Recording retained at ") + *h.service.file()
                        + QStringLiteral(". Use Save Recording to retry."));
    EXPECT_EQ(h.service.state(), State::awaitingSave);
    EXPECT_TRUE(h.saved().isEmpty());

    // Nothing starts over a movie waiting to be saved.
    h.service.start({});
    EXPECT_EQ(h.service.state(), State::awaitingSave);

    // The retry saves the movie once it plays again.
    QFile::remove(*h.service.file());
    ASSERT_TRUE(QFile::copy(kept, *h.service.file()));
    h.service.save();
    ASSERT_TRUE(waitUntil([&] { return h.service.state() == State::idle; }));
    EXPECT_EQ(h.saved().size(), 1);
    EXPECT_TRUE(h.working().isEmpty());
}

TEST(RecordingService, TheStreamRunsDuringTheCountdownAndTheMovieStartsWhenItEnds)
{
    // The fake display shows red, green and blue, 50 ms apart, and then stays still.
    enum class End { runsOut, cancelled, streamFails };
    for (const End end : {End::runsOut, End::cancelled, End::streamFails}) {
        SCOPED_TRACE(int(end));
        Harness h;
        h.preferences.setRecordingCountdown(true);
        std::atomic<int> reads = 0;
        h.backend.beforeRead = [&] { ++reads; };
        bool readDuringCountdown = false;
        h.prompts.whileAsking = [&] {
            if (h.service.state() != State::countdown)
                return;
            // All three images are read while the countdown is still up.
            readDuringCountdown = waitUntil([&] { return reads >= 3; });
            if (end == End::cancelled)
                h.service.stop();
            // As the stream tells it from the writer's thread.
            if (end == End::streamFails)
                h.service.deliverInterruption(h.service.sessionId(),
                                              RecordingFailure{QStringLiteral("Screen capture stream"), streamGone});
        };
        if (end == End::runsOut) {
            h.at = State::recording;
            h.delay = 500ms;
            h.act = [](Harness &h) { h.service.stop(); };
        }
        h.run();
        EXPECT_TRUE(readDuringCountdown);
        // The waits above ran inside the countdown's turn of the event loop, whose
        // deferred deletions (the watcher of the writer being made, which holds it)
        // the outer loop of this test never reaches by itself.
        EXPECT_TRUE(waitUntil(
            [] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return writerThreads() == 0;
            },
            2s))
            << writerThreads() << " writer threads";
        switch (end) {
        case End::runsOut: {
            // The countdown's red is gone from the screen when it ends: the movie
            // starts with what the screen showed then.
            ASSERT_EQ(h.saved().size(), 1);
            const QString movie = CapturePaths::downloadsFolder() + u'/' + h.saved()[0];
            const QColor first = test::firstFrameColour(movie, 64, 48, 32, 24);
            EXPECT_TRUE(test::near(first, Qt::green) || test::near(first, Qt::blue)) << first.name().toStdString();
            const test::MovieFacts facts = test::probeMovie(movie);
            ASSERT_FALSE(facts.packetTimes.empty());
            EXPECT_EQ(facts.packetTimes[0], 0.0);
            break;
        }
        case End::cancelled:
            // The stream and the writer made during the countdown go, and so does
            // their file.
            EXPECT_EQ(h.states, (std::vector<State>{State::preparing, State::countdown, State::idle}));
            EXPECT_TRUE(h.prompts.failures.empty());
            EXPECT_TRUE(h.saved().isEmpty());
            break;
        case End::streamFails:
            // A stream that ended during the countdown is reported once it is over,
            // as one that could not start; nothing of it was written.
            EXPECT_EQ(h.states, (std::vector<State>{State::preparing, State::countdown, State::starting,
                                                    State::finalizing, State::idle}));
            ASSERT_EQ(h.prompts.failures.size(), 1u);
            EXPECT_EQ(h.prompts.failures[0].first.stage, QStringLiteral("Screen capture stream"));
            EXPECT_EQ(h.prompts.failures[0].second, QStringLiteral("No recording file was created."));
            break;
        }
        EXPECT_TRUE(h.working().isEmpty()) << h.working().join(' ').toStdString();
    }
}

TEST(RecordingService, CallbacksOfAnEarlierSessionAreIgnored)
{
    Harness h;
    h.at = State::recording;
    h.delay = 200ms;
    h.act = [](Harness &h) { h.service.stop(); };
    h.run();
    const QUuid earlier = h.service.sessionId();
    ASSERT_EQ(h.saved().size(), 1);

    h.acted = false;
    h.act = [earlier](Harness &h) {
        h.service.deliverInterruption(earlier, RecordingFailure{QStringLiteral("Late"), streamGone});
        h.service.deliverFirstFrame(earlier);
        EXPECT_EQ(h.service.state(), State::recording);
        h.service.stop();
    };
    h.run();
    EXPECT_NE(h.service.sessionId(), earlier);
    EXPECT_TRUE(h.prompts.failures.empty());
    EXPECT_EQ(h.saved().size(), 2);
}

// The smoke mode's run and the tray's Record measure a movie alike: from the moment it
// began, when its first frame was written from what the screen showed then, to the
// stop, the last image standing until then. The fake display sends its three images
// within 0.1 s and then nothing, so the length comes from that rule alone.
TEST(RecordingRun, TheSmokeModeAndTheTrayMeasureAMovieAlike)
{
    using Clock = std::chrono::steady_clock;
    struct Measured {
        const char *what;
        std::optional<Clock::time_point> start;
        Clock::time_point stopFrom;
        Clock::time_point stopTo;
        QString movie;
    };
    Measured smoke{"the smoke mode's run", {}, {}, {}, {}};
    Measured tray{"the tray's Record", {}, {}, {}, {}};
    QTemporaryDir dir;
    {
        // As the smoke mode records: a whole run for a duration, here stopped early.
        FakeScreenBackend backend;
        test::showSmallDisplay(backend);
        RecordingRun::Settings settings;
        settings.display = backend.displayList.front();
        settings.path = smoke.movie = dir.filePath(QStringLiteral("smoke.mp4"));
        RecordingRun run(backend, settings);
        QObject::connect(&run, &RecordingRun::firstFrameWritten, [&] {
            QTimer::singleShot(700ms, [&] {
                smoke.start = run.movieStart();
                smoke.stopFrom = Clock::now();
                run.stop();
                smoke.stopTo = Clock::now();
            });
        });
        const std::optional<std::chrono::milliseconds> duration = 60s;
        const RecordingWriter::FinishResult finished = QCoro::waitFor(run.record(duration));
        ASSERT_TRUE(finished);
    }
    {
        Harness h;
        h.at = State::recording;
        h.delay = 700ms;
        h.act = [&](Harness &h) {
            tray.start = h.service.movieStart();
            tray.stopFrom = Clock::now();
            h.service.stop();
            tray.stopTo = Clock::now();
        };
        h.run();
        ASSERT_EQ(h.saved().size(), 1);
        tray.movie = dir.filePath(QStringLiteral("tray.mp4"));
        ASSERT_TRUE(QFile::rename(CapturePaths::downloadsFolder() + u'/' + h.saved()[0], tray.movie));
    }
    for (const Measured &m : {smoke, tray}) {
        SCOPED_TRACE(m.what);
        ASSERT_TRUE(m.start);
        const test::MovieFacts facts = test::probeMovie(m.movie);
        ASSERT_TRUE(facts.readable) << facts.error.toStdString();
        ASSERT_FALSE(facts.packetTimes.empty());
        EXPECT_EQ(facts.packetTimes[0], 0.0);
        // Lengths are kept to 1/600 s.
        const double from = std::chrono::duration<double>(m.stopFrom - *m.start).count() - 0.002;
        const double to = std::chrono::duration<double>(m.stopTo - *m.start).count() + 0.002;
        EXPECT_GE(facts.duration, from);
        EXPECT_LE(facts.duration, to);
    }
}

TEST(RecordingService, ElapsedText)
{
    const std::pair<std::chrono::milliseconds, const char *> cases[] = {
        {0ms, "00:00"}, {59'900ms, "00:59"}, {60s, "01:00"}, {3600s, "60:00"}, {125min + 7s, "125:07"}};
    for (const auto &[elapsed, text] : cases)
        EXPECT_EQ(RecordingService::elapsedText(elapsed), QString::fromUtf8(text));
    Harness h;
    EXPECT_EQ(h.service.elapsed(), QStringLiteral("00:00"));
}

// A playable movie of about a second, made by ffmpeg.
QString playableMovie(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("fixture.mp4"));
    if (!QFile::exists(path))
        test::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x48:d=1", "-c:v",
                                                 "libx264", "-pix_fmt", "yuv420p", path});
    return path;
}

TEST(RecordingService, RecoverOffersWhatEarlierSessionsLeft)
{
    QTemporaryDir fixtures;
    const QString playable = playableMovie(fixtures);
    ASSERT_TRUE(QFile::exists(playable));
    const auto place = [&](const QString &name, bool plays) {
        const QString target = CapturePaths::recordingsFolder() + u'/' + name;
        QDir().mkpath(CapturePaths::recordingsFolder());
        if (plays) {
            ASSERT_TRUE(QFile::copy(playable, target));
        } else {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Frame data without the index that says what it is.
            file.write(QByteArray("\0\0\0\x10"
                                  "ftypisom\0\0\0\0"
                                  "\0\0\0\x10"
                                  "mdatgarbage!",
                                  32));
        }
    };
    {
        // No folder at all, then an empty one, then only names that are not ".mp4".
        Harness h;
        QCoro::waitFor(h.service.recover());
        QDir().mkpath(CapturePaths::recordingsFolder());
        QCoro::waitFor(h.service.recover());
        place(QStringLiteral("Recording-A.MP4"), true);
        place(QStringLiteral("Recording-B.mov"), true);
        QCoro::waitFor(h.service.recover());
        EXPECT_TRUE(h.states.empty());
        EXPECT_TRUE(h.prompts.savedNames.isEmpty());
        EXPECT_EQ(QDir(CapturePaths::recordingsFolder()).entryList(QDir::Files).size(), 2);
    }
    {
        // Two playable leftovers are saved one after the other.
        Harness h;
        place(QStringLiteral("Recording-1.mp4"), true);
        place(QStringLiteral("Recording-2.mp4"), true);
        QCoro::waitFor(h.service.recover());
        EXPECT_EQ(h.states, (std::vector<State>{State::awaitingSave, State::idle, State::awaitingSave, State::idle}));
        EXPECT_EQ(h.prompts.savedNames.size(), 2);
        EXPECT_EQ(h.saved().size(), 2);
        EXPECT_TRUE(h.working().isEmpty());
    }
    {
        // A leftover is named by when it was recorded, as its header says, not by when
        // it was found.
        Harness h;
        const QString dated = fixtures.filePath(QStringLiteral("dated.mp4"));
        test::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", playable, "-c", "copy", "-metadata",
                                                 "creation_time=2025-03-04T05:06:07Z", dated});
        QDir().mkpath(CapturePaths::recordingsFolder());
        ASSERT_TRUE(QFile::copy(dated, CapturePaths::recordingsFolder() + QStringLiteral("/Recording-D.mp4")));
        QCoro::waitFor(h.service.recover());
        const QDateTime recorded(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
        EXPECT_EQ(h.saved(), QStringList{QStringLiteral("Recording-")
                                         + recorded.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"))
                                         + QStringLiteral(".mp4")});
    }
    {
        // A session killed before its first frame leaves an empty file, or only a
        // header: nothing to offer, and nothing to keep.
        Harness h;
        QTemporaryDir made;
        const QString header = made.filePath(QStringLiteral("header.mp4"));
        auto writer = RecordingWriter::create(header, QSize(64, 48));
        ASSERT_TRUE(writer.has_value());
        QDir().mkpath(CapturePaths::recordingsFolder());
        ASSERT_TRUE(QFile::copy(header, CapturePaths::recordingsFolder() + QStringLiteral("/Recording-H.mp4")));
        writer->reset();
        QFile(CapturePaths::recordingsFolder() + QStringLiteral("/Recording-E.mp4")).open(QIODevice::WriteOnly);
        QCoro::waitFor(h.service.recover());
        EXPECT_TRUE(h.states.empty());
        EXPECT_EQ(h.prompts.leftoverQuestions, 0);
        EXPECT_TRUE(h.working().isEmpty());
    }
    // One that does not play is moved aside and the alert says where; then it is kept
    // there, discarded or shown, as the user answers, and never offered again.
    using Answer = RecordingPrompts::LeftoverAnswer;
    const QString aside = CapturePaths::recordingsFolder() + QStringLiteral("/Unrecoverable");
    for (const Answer answer : {Answer::keep, Answer::discard, Answer::showInFolder}) {
        SCOPED_TRACE(int(answer));
        Harness h;
        place(QStringLiteral("Recording-X.mp4"), false);
        h.prompts.leftoverAnswer = answer;
        QCoro::waitFor(h.service.recover());
        EXPECT_EQ(h.states, (std::vector<State>{State::finalizing, State::idle}));
        EXPECT_EQ(h.prompts.leftoversKeptAt, QStringList{aside + QStringLiteral("/Recording-X.mp4")});
        EXPECT_TRUE(h.working().isEmpty());
        EXPECT_EQ(moviesIn(aside).size(), answer == Answer::discard ? 0 : 1);
        EXPECT_EQ(h.prompts.shownInFolder, answer == Answer::showInFolder ? h.prompts.leftoversKeptAt : QStringList());
        EXPECT_TRUE(h.saved().isEmpty());

        // The next starts say nothing more about it; another one of the same name is
        // moved aside beside it.
        QCoro::waitFor(h.service.recover());
        QCoro::waitFor(h.service.recover());
        EXPECT_EQ(h.prompts.leftoverQuestions, 1);
        place(QStringLiteral("Recording-X.mp4"), false);
        h.prompts.leftoverAnswer = Answer::keep;
        QCoro::waitFor(h.service.recover());
        EXPECT_EQ(h.prompts.leftoverQuestions, 2);
        EXPECT_EQ(moviesIn(aside).size(), answer == Answer::discard ? 1 : 2);
        EXPECT_TRUE(h.working().isEmpty());
    }
}

} // namespace
