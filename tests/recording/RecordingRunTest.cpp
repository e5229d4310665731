// SPDX-License-Identifier: GPL-3.0-or-later
// A whole recording run and the smoke mode over the fake screen backend: recording
// for a time or until stopped, failures of the stream and of setting up, leftovers,
// and the smoke mode's verdicts.

#include "FakeScreenBackend.h"
#include "MovieProbe.h"
#include "SmallDisplay.h"

#include "recording/RecordingRun.h"
#include "recording/RecordingSmokeMode.h"
#include "storage/CapturePaths.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

using namespace tessaloom;
using namespace tessaloom::test;
using namespace std::chrono_literals;

namespace {

// A run over the fake backend whose one display is 64 × 48 pixels.
struct RunHarness {
    // dir is declared before path, and members are initialised in declaration order, so the
    // temporary folder exists when path is built from it.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("movie.mp4"));
    FakeScreenBackend backend;
    // The run is made in the constructor, after showSmallDisplay has filled the backend, because
    // its settings take the front display from that list.
    std::unique_ptr<RecordingRun> run;
    std::vector<RecordingFailure> failures;

    RunHarness()
    {
        test::showSmallDisplay(backend);
        RecordingRun::Settings settings;
        settings.display = backend.displayList.front();
        settings.path = path;
        settings.showsCursor = false;
        // This cap reaches the stream request unchanged, and the first test checks it as
        // maximumFramesPerSecond.
        settings.maximumFramesPerSecond = 20;
        run = std::make_unique<RecordingRun>(backend, settings);
        // Each failed signal is appended in order, so tests can count the reports and compare the
        // first one with firstFailure().
        QObject::connect(run.get(), &RecordingRun::failed,
                         [this](const RecordingFailure &failure) { failures.push_back(failure); });
    }

    // A duration of nullopt records until stop() is called. QCoro::waitFor runs an event loop
    // until the coroutine ends, so timers and signals are delivered in the meantime.
    RecordingWriter::FinishResult record(std::optional<std::chrono::milliseconds> duration)
    {
        return QCoro::waitFor(run->record(duration));
    }
};

TEST(RecordingRun, RecordsTheGivenDisplayForItsDurationThroughTheBackendItWasGiven)
{
    RunHarness h;
    // Temporaries of a rewrite that a kill interrupted are removed; movies are kept.
    const QStringList kept = {QStringLiteral("Recording-1.mp4"), QStringLiteral(".notes.part")};
    // All three files are created empty. The sorted listing afterwards shows that
    // .Recording-1.mp4.part is gone, while .notes.part, also hidden and also ending in .part, is
    // still there.
    for (const QString &name : kept + QStringList{QStringLiteral(".Recording-1.mp4.part")}) {
        QFile file(h.dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const auto finished = h.record(1000ms);
    ASSERT_TRUE(finished);
    ASSERT_EQ(h.backend.streams.size(), 1u);
    EXPECT_EQ(h.backend.streams[0].displayId, 9u);
    EXPECT_FALSE(h.backend.streams[0].showsCursor);
    EXPECT_EQ(h.backend.streams[0].maximumFramesPerSecond, 20);
    EXPECT_TRUE(h.failures.empty());
    EXPECT_FALSE(h.run->firstFailure());

    const test::MovieFacts facts = test::probeMovie(h.path);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    EXPECT_EQ(QSize(facts.width, facts.height), QSize(64, 48));
    EXPECT_NEAR(facts.duration, 1.0, 0.05);
    EXPECT_GE(facts.packetTimes.size(), 3u);
    // QDir::Hidden is needed so that names starting with a dot are listed. Sorting makes the
    // comparison independent of directory order.
    QStringList left = QDir(h.dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral(".notes.part"), QStringLiteral("Recording-1.mp4"),
                                 QStringLiteral("movie.mp4")}));
}

TEST(RecordingRun, StopEndsARecordingWithoutDurationWhereItStopped)
{
    RunHarness h;
    // The stop comes 400 ms after the first frame was read, however late a busy machine
    // starts the stream; the movie ends where it was stopped, not a frame sooner.
    using Clock = std::chrono::steady_clock;
    // Holds the steady_clock tick count of the first read, with 0 meaning none yet. It is atomic
    // because beforeRead runs on the delivery thread while the poll reads it on the GUI thread.
    std::atomic<Clock::rep> firstRead{0};
    h.backend.beforeRead = [&] {
        Clock::rep none = 0;
        // compare_exchange_strong writes only while the value is still 0, so later reads leave the
        // first time in place.
        firstRead.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    };
    std::optional<Clock::duration> stoppedAfter;
    QTimer poll;
    // Polls every 10 ms. Once 400 ms have passed since the first read, it records the real gap,
    // which a loaded machine can stretch, and stops the run. The set stoppedAfter keeps later
    // polls from stopping it again.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const Clock::time_point first{Clock::duration(firstRead.load())};
        if (stoppedAfter || firstRead.load() == 0 || Clock::now() - first < 400ms)
            return;
        stoppedAfter = Clock::now() - first;
        h.run->stop();
    });
    poll.start(10ms);
    const auto finished = h.record(std::nullopt);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(stoppedAfter);
    const test::MovieFacts facts = test::probeMovie(h.path);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    // The movie must last more than 0.3 s and less than the measured gap plus 0.2 s. For example,
    // a stop 430 ms after the first read allows up to 0.63 s.
    EXPECT_GT(facts.duration, 0.3);
    EXPECT_LT(facts.duration, std::chrono::duration<double>(*stoppedAfter).count() + 0.2);

    // A stop asked for before the stream started ends the recording at once.
    RunHarness early;
    // stop() comes before record(), and the duration is 60 s. Finishing within 10 s therefore
    // shows that the earlier stop was honoured and the duration did not run its course.
    early.run->stop();
    const auto at = std::chrono::steady_clock::now();
    early.backend.streamGap = 0ms;
    EXPECT_TRUE(early.record(60'000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - at, 10s);
}

TEST(RecordingRun, FailuresOfTheStreamAndOfSettingUp)
{
    // One error value serves two blocks. streamStop ends a running stream with it, while
    // streamError in a later block makes the stream fail to start.
    const Error stopped = screenError(ScreenErrorCode::streamStoppedBySystem, QStringLiteral("The server went away."));
    {
        // The stream ends after its frames: reported once, the movie still completes.
        RunHarness h;
        h.backend.streamStop = stopped;
        const auto finished = h.record(600ms);
        ASSERT_TRUE(finished);
        ASSERT_EQ(h.failures.size(), 1u);
        EXPECT_EQ(h.failures[0].stage, QStringLiteral("Screen capture stream"));
        EXPECT_EQ(h.failures[0].error, stopped);
        EXPECT_EQ(h.run->firstFailure(), h.failures[0]);
        EXPECT_TRUE(test::probeMovie(h.path).readable);
    }
    {
        // The stream cannot start: that error, and no file is left.
        RunHarness h;
        h.backend.streamError = stopped;
        const auto finished = h.record(600ms);
        ASSERT_FALSE(finished);
        // The error is a variant. std::get<Error> would throw if it held a RecordingFailure, so
        // this line also checks which kind came back.
        EXPECT_EQ(std::get<Error>(finished.error()), stopped);
        EXPECT_FALSE(QFile::exists(h.path));
    }
    {
        // No frame at all: the "First video frame" failure, and no file.
        RunHarness h;
        // With no images the stream starts but delivers nothing, so the 300 ms run ends without a
        // single frame.
        h.backend.streamImages.clear();
        const auto finished = h.record(300ms);
        ASSERT_FALSE(finished);
        const auto *failure = std::get_if<RecordingFailure>(&finished.error());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->stage, QStringLiteral("First video frame"));
        EXPECT_EQ(failure->error.domain, ErrorDomain::recording);
        EXPECT_EQ(failure->error.code, int(RecordingErrorCode::noFrames));
        EXPECT_FALSE(QFile::exists(h.path));
    }
    {
        // The movie exists already: the writer's error, and the file is untouched.
        RunHarness h;
        // A 4-byte file at the movie's path makes the writer fail before any stream is requested.
        // The size is checked afterwards to show the file was neither truncated nor replaced.
        QFile existing(h.path);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
        existing.close();
        const auto finished = h.record(300ms);
        ASSERT_FALSE(finished);
        EXPECT_EQ(std::get<Error>(finished.error()).domain, ErrorDomain::posix);
        EXPECT_TRUE(h.backend.streams.empty());
        EXPECT_EQ(QFileInfo(h.path).size(), 4);
    }
}

TEST(RecordingSmokeMode, VerdictsWithTheirOwnNamedErrors)
{
    const Error unreachable =
        screenError(ScreenErrorCode::unavailable, QStringLiteral("No X display could be opened."));
    // Each case changes one thing on a fresh backend and names the error domain and code expected.
    // Both calls pass the same value, 10, to recordingSmokeMode.
    struct Case {
        const char *what;
        std::function<void(FakeScreenBackend &)> set;
        QString domain;
        int code;
    };
    const std::vector<Case> cases = {
        {"backend unavailable", [&](FakeScreenBackend &b) { b.accessError = unreachable; }, ErrorDomain::permission,
         int(PermissionErrorCode::captureUnavailable)},
        {"no display", [](FakeScreenBackend &b) { b.displayList.clear(); }, ErrorDomain::recording,
         int(RecordingErrorCode::noDisplay)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeScreenBackend backend;
        c.set(backend);
        const Result<void> verdict = QCoro::waitFor(recordingSmokeMode(backend, 10));
        ASSERT_FALSE(verdict);
        EXPECT_EQ(verdict.error().domain, c.domain);
        EXPECT_EQ(verdict.error().code, c.code);
        // Neither verdict may open a stream; both are reached before any recording starts.
        EXPECT_TRUE(backend.streams.empty());
    }
    // A fresh backend repeats the unavailable case to check the full description and that the
    // original screen error is kept as underlying.
    FakeScreenBackend backend;
    backend.accessError = unreachable;
    const Result<void> blocked = QCoro::waitFor(recordingSmokeMode(backend, 10));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().description,
              "Screen capture is not available to this build: No X display could be opened. No screen was captured.");
    ASSERT_TRUE(blocked.error().underlying);
    EXPECT_EQ(*blocked.error().underlying, unreachable);
    // accessRequests stays 0, so an access error ends the smoke mode without asking the backend
    // for access. The recordings folder must also hold no files.
    EXPECT_EQ(backend.accessRequests, 0);
    EXPECT_TRUE(QDir(CapturePaths::recordingsFolder()).entryList(QDir::Files).isEmpty());
}

TEST(RecordingErrors, UnavailableCaptureSaysWhetherTheBuildOrTheDesktopIsWhy)
{
    // Each case pairs a screen error with the description captureUnavailable builds. An
    // unavailable code gets the "not available to this build" prefix only when no underlying error
    // is attached, as the third case with a portal error shows. Every text ends with "No screen
    // was captured."
    const struct {
        Error reason;
        std::string text;
    } cases[] = {
        {screenError(ScreenErrorCode::unavailable, QStringLiteral("No X display could be opened.")),
         "Screen capture is not available to this build: No X display could be opened. No screen was captured."},
        // The desktop refused.
        {screenError(ScreenErrorCode::consentDenied,
                     QStringLiteral("Screen capture was not allowed. Allow Tessaloom in the desktop's screen sharing "
                                    "dialog, then retry.")),
         "Screen capture was not allowed. Allow Tessaloom in the desktop's screen sharing dialog, then retry. No "
         "screen was captured."},
        // The desktop offers no screen sharing.
        {screenError(ScreenErrorCode::unavailable,
                     QStringLiteral("This desktop offers no screen sharing (xdg-desktop-portal is not running)."),
                     Error(portalErrorDomain, 1, QStringLiteral("not on the bus"))),
         "This desktop offers no screen sharing (xdg-desktop-portal is not running). No screen was captured."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RecordingErrors::captureUnavailable(c.reason).description.toStdString(), c.text);
}

} // namespace
