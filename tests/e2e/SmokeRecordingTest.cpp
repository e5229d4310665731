// SPDX-License-Identifier: GPL-3.0-or-later
// The smoke mode recording a private Xvfb screen (1280×720): with full-screen motion,
// with a still screen, and killed in the middle of a recording.

#include "SmokeModeTest.h"
#include "../recording/MovieProbe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QSize>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

using namespace tessaloom;

namespace {

QString recordingsFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
        .filePath(QStringLiteral("Tessaloom/Recordings"));
}

// Runs a 10-second smoke test that must pass, and returns what ffprobe finds in its
// movie, which must lie in the recordings folder under the smoke test's name.
test::MovieFacts passingSmokeMovie(QString *moviePath = nullptr)
{
    static const QString prefix = QStringLiteral("PASS: actual display recorded for 10s; silent playable MP4: ");
    const test::Run run = test::runTessaloom({"--recording-smoke", "10"});
    EXPECT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString() << '\n' << run.errors.toStdString();
    if (run.lines.size() != 1 || !run.lines[0].startsWith(prefix)) {
        ADD_FAILURE() << run.lines.join('\n').toStdString();
        return {};
    }
    const QString path = run.lines[0].mid(prefix.size());
    const QFileInfo info(path);
    EXPECT_EQ(info.absolutePath(), recordingsFolder());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Recording-Smoke-10s-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                  "[0-9A-F]{4}-[0-9A-F]{12}\\.mp4$"))
                    .match(info.fileName())
                    .hasMatch())
        << info.fileName().toStdString();
    if (moviePath)
        *moviePath = path;
    const test::MovieFacts facts = test::probeMovie(path);
    EXPECT_TRUE(facts.readable) << facts.error.toStdString();
    return facts;
}

} // namespace

TEST(SmokeRecording, StillScreenPassesWithTheLastImageHeldToTheEnd)
{
    const test::MovieFacts facts = passingSmokeMovie();
    EXPECT_GE(facts.duration, 9.0);
    EXPECT_LE(facts.duration, 10.1);
    // Nothing moved: the first image, and the same image once more for the end.
    EXPECT_LE(facts.packetTimes.size(), 4u);
}

TEST(SmokeRecording, MovingScreenPasses)
{
    test::ScreenMotion motion;
    ASSERT_TRUE(motion.ready());
    QString path;
    const test::MovieFacts facts = passingSmokeMovie(&path);
    EXPECT_EQ(facts.videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(facts.audioStreams, 0);
    EXPECT_EQ(QSize(facts.width, facts.height), QSize(1280, 720));
    EXPECT_NEAR(facts.duration, 10.0, 0.5);
    // Motion is recorded as a stream of frames, not as a still; the exact rate is the
    // benchmark's business.
    EXPECT_GT(facts.packetTimes.size(), 100u);
    // No two captured frames lie closer than 1/30 s (the last packet is the writer's
    // repeat of the last image for the end, and is left out).
    for (size_t i = 1; i + 1 < facts.packetTimes.size(); ++i)
        EXPECT_GE(facts.packetTimes[i] - facts.packetTimes[i - 1], 1.0 / 30 - 1e-4) << "packet " << i;
    EXPECT_GE(test::decodedSeconds(path), 9.0);
}

TEST(SmokeRecording, KilledRecordingStaysPlayable)
{
    test::ScreenMotion motion;
    ASSERT_TRUE(motion.ready());
    QProcess process;
    process.start(QStringLiteral(TESSALOOM_BINARY), {QStringLiteral("--recording-smoke"), QStringLiteral("60")});
    ASSERT_TRUE(process.waitForStarted());
    // Killed once seven seconds of frames are in the movie on disk, however long a
    // loaded machine takes to capture and write them.
    const auto movie = [] {
        QDirIterator movies(recordingsFolder(), {QStringLiteral("Recording-Smoke-60s-*.mp4")}, QDir::Files);
        return movies.hasNext() ? movies.next() : QString();
    };
    const auto secondsOnDisk = [&] {
        const QString path = movie();
        if (path.isEmpty())
            return 0.0;
        const std::vector<double> times = test::probeMovie(path).packetTimes;
        return times.empty() ? 0.0 : *std::ranges::max_element(times);
    };
    QElapsedTimer waited;
    waited.start();
    while (secondsOnDisk() < 7.0 && waited.elapsed() < 90000 * test::timeScale()
           && process.state() == QProcess::Running)
        QThread::msleep(200);
    ASSERT_GE(secondsOnDisk(), 7.0) << "the recording did not reach seven seconds within " << 90 * test::timeScale()
                                    << " s";
    ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished();

    QDirIterator movies(recordingsFolder(), {QStringLiteral("Recording-Smoke-60s-*.mp4")}, QDir::Files);
    ASSERT_TRUE(movies.hasNext());
    const QString path = movies.next();
    const test::MovieFacts facts = test::probeMovie(path);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    EXPECT_EQ(facts.videoCodec, QStringLiteral("h264"));
    EXPECT_GE(test::decodedSeconds(path), 6.0);
}

TEST(SmokeRecording, KilledInItsFirstSecondsLeavesAMovieThatPlaysToAlmostTheKill)
{
    // Killed at several moments after the movie started: every leftover plays, to
    // within a second and a half of the kill. Run under load too; each kill prints its
    // figures so that repeated runs can be counted.
    test::ScreenMotion motion;
    ASSERT_TRUE(motion.ready());
    const QString pattern = QStringLiteral("Recording-Smoke-60s-*.mp4");
    for (const double moment : {1.0, 1.5, 2.0, 3.0, 4.5}) {
        SCOPED_TRACE(moment);
        // Only this kill's movie is in the folder (earlier tests leave theirs).
        for (QDirIterator old(recordingsFolder(), {pattern}, QDir::Files); old.hasNext();)
            QFile::remove(old.next());
        QProcess process;
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(TESSALOOM_BINARY), {QStringLiteral("--recording-smoke"), QStringLiteral("60")});
        ASSERT_TRUE(process.waitForStarted());
        // The movie starts when the process says so, on its standard error.
        QByteArray said;
        QDeadlineTimer startLimit(std::chrono::seconds(60));
        while (!said.contains("recording started") && !startLimit.hasExpired()
               && process.state() == QProcess::Running) {
            process.waitForReadyRead(int(std::max<qint64>(startLimit.remainingTime(), 1)));
            said += process.readAllStandardError();
        }
        QElapsedTimer sinceStart;
        sinceStart.start();
        ASSERT_TRUE(said.contains("recording started")) << "no start within 60 s: " << said.toStdString();
        const auto killAt = std::chrono::milliseconds(std::llround(moment * 1000));
        QThread::msleep(std::max<qint64>(killAt.count() - sinceStart.elapsed(), 0));
        const double killed = double(sinceStart.nsecsElapsed()) / 1e9;
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished();

        QDirIterator movies(recordingsFolder(), {pattern}, QDir::Files);
        ASSERT_TRUE(movies.hasNext());
        const QString path = movies.next();
        const double decoded = test::decodedSeconds(path);
        std::printf("kill at %.2f s: decodes to %.2f s\n", killed, decoded);
        std::fflush(stdout);
        EXPECT_GE(decoded, killed - 1.5) << "killed at " << killed << " s";
        QFile::remove(path);
    }
}
