// SPDX-License-Identifier: GPL-3.0-or-later
#include "CrashScenario.h"
#include "StorageTestSupport.h"

#include "annotation/Renderer.h"
#include "storage/PngWriter.h"
#include "record/RecordFile.h"
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"
#include "storage/JsonSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

// Kills storage_crash_child with SIGKILL at random moments and checks that what it
// leaves on disk is always whole.
class CrashConsistencyTest : public ::testing::Test {
protected:
    static constexpr int requiredKills = 100;

    QTemporaryDir dir;
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random{seed};

    enum class Outcome { killed, finished };
    // How long the last child worked between saying it was ready and its end.
    qint64 lastWorkMs = 0;

    // Starts the child, waits until it says it is ready, lets it work for up to
    // `delayMs` milliseconds and kills it, unless it ended by itself before that (a
    // successful exit counts as finished; anything else fails the test).
    Outcome runAndKill(const QStringList &arguments, int delayMs)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(STORAGE_CRASH_CHILD), arguments);
        while (!child.canReadLine()) {
            if (!child.waitForReadyRead(20000)) {
                ADD_FAILURE() << "the child never became ready: exit code " << child.exitCode();
                child.kill();
                child.waitForFinished();
                return Outcome::finished;
            }
        }
        EXPECT_EQ(child.readLine(), "ready\n");
        QElapsedTimer working;
        working.start();
        const auto stopWatch = qScopeGuard([&] { lastWorkMs = working.elapsed(); });
        if (!child.waitForFinished(delayMs) && child.state() == QProcess::Running) {
            ::kill(pid_t(child.processId()), SIGKILL);
            child.waitForFinished(20000);
        }
        if (child.exitStatus() == QProcess::CrashExit)
            return Outcome::killed;
        EXPECT_EQ(child.exitCode(), 0);
        return Outcome::finished;
    }

    // Runs the child to its end; a minute is far more than any of its runs needs.
    void runToEnd(const QStringList &arguments) { ASSERT_EQ(runAndKill(arguments, 60000), Outcome::finished); }
};

TEST_F(CrashConsistencyTest, SavesLeaveAWholeRecordAndAWholeExport)
{
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    const QString root = dir.path() + "/History";
    AppPreferences preferences(JsonSettings::atPath(dir.path() + "/settings.json"), dir.path() + "/Downloads");
    CaptureStore store(root, preferences);
    const CaptureRecord record = store.add(CrashScenario::original()).value();
    const QString recordPath = root + '/' + record.idText() + "/record.json";
    const QString exportPath = *record.savedImagePath;

    // Every complete version the files can be in: as added, or after one of the edits.
    std::vector<std::vector<Mark>> markVersions = {{}};
    std::vector<QByteArray> exportVersions = {readFile(exportPath)};
    const QImage decoded(root + '/' + record.idText() + "/original.png");
    for (int n = 0; n < CrashScenario::editCount; ++n) {
        markVersions.push_back(CrashScenario::edit(n));
        exportVersions.push_back(PngWriter::encode(*Renderer::image(decoded, markVersions.back(), {})).value());
    }

    int kills = 0;
    for (int attempt = 0; attempt < 2 * requiredKills && kills < requiredKills; ++attempt) {
        const QStringList arguments = {"save", root, dir.path() + "/Downloads", record.idText()};
        if (runAndKill(arguments, random.bounded(30)) != Outcome::killed)
            break; // saving never ends by itself; runAndKill reported why
        ++kills;

        const auto stored = RecordFile::decode(readFile(recordPath));
        ASSERT_TRUE(stored.has_value()) << "after kill " << kills << ": " << stored.error().description.toStdString();
        EXPECT_EQ(stored->id, record.id);
        EXPECT_NE(std::ranges::find(markVersions, stored->marks), markVersions.end()) << "after kill " << kills;

        const QByteArray exported = readFile(exportPath);
        EXPECT_EQ(QImage::fromData(exported, "PNG").size(), QSize(320, 200)) << "after kill " << kills;
        ASSERT_NE(std::ranges::find(exportVersions, exported), exportVersions.end())
            << "after kill " << kills << " the export is none of the versions written";
    }
    EXPECT_GE(kills, requiredKills);
}

TEST_F(CrashConsistencyTest, AddsAndRemovalsLeaveWholeRecordsOrNone)
{
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    const QString root = dir.path() + "/History";
    const QString downloads = dir.path() + "/Downloads";
    const QImage original = CrashScenario::original();
    AppPreferences preferences(JsonSettings::atPath(dir.path() + "/settings.json"), downloads);

    int kills = 0;
    for (int attempt = 0; attempt < 2 * requiredKills && kills < requiredKills; ++attempt) {
        if (runAndKill({"add", root, downloads}, random.bounded(30)) != Outcome::killed)
            break; // adding never ends by itself; runAndKill reported why
        ++kills;
        SCOPED_TRACE(testing::Message() << "after kill " << kills);

        // Every folder named by a UUID is a whole record; anything else is hidden.
        for (const QString &name : entries(root)) {
            const auto id = parseUuid(name);
            if (!id) {
                EXPECT_TRUE(name.startsWith('.')) << name.toStdString();
                continue;
            }
            ASSERT_EQ(entries(root + '/' + name), QStringList({"original.png", "record.json"})) << name.toStdString();
            const auto stored = RecordFile::decode(readFile(root + '/' + name + "/record.json"));
            ASSERT_TRUE(stored.has_value()) << stored.error().description.toStdString();
            EXPECT_EQ(stored->id, *id);
            EXPECT_EQ(QImage(root + '/' + name + "/original.png").convertToFormat(QImage::Format_ARGB32), original);
        }
        for (const QString &name : entries(downloads)) {
            if (!name.startsWith('.')) {
                EXPECT_EQ(QImage(downloads + '/' + name).convertToFormat(QImage::Format_ARGB32), original)
                    << name.toStdString();
            }
        }

        // The next start finds no problem and clears what the kill left.
        CaptureStore store(root, preferences);
        EXPECT_TRUE(store.storageReady());
        EXPECT_EQ(store.error(), std::nullopt);
        for (const QString &name : entries(root))
            EXPECT_TRUE(parseUuid(name).has_value()) << name.toStdString();
        while (!store.records().empty())
            ASSERT_TRUE(store.remove(store.records().front().id).has_value());
        ASSERT_TRUE(QDir(downloads).removeRecursively());
    }
    EXPECT_GE(kills, requiredKills);
}

TEST_F(CrashConsistencyTest, InterruptedMigrationsResumeWithoutLosingAByte)
{
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    const QString legacy = dir.path() + "/legacy";
    const QString downloads = dir.path() + "/Downloads";
    const QStringList arguments = {"migrate", legacy, downloads};

    CrashScenario::fillLegacy(legacy);
    std::map<QString, QByteArray> expectedHistory;
    for (const auto &[path, digest] : fileDigests(legacy)) {
        if (path.front() == u'0')
            expectedHistory[path] = digest;
    }
    const auto expectedRecordings = fileDigests(legacy + "/Recordings");

    // How long an uninterrupted migration takes sets the range of the kill delays.
    runToEnd(arguments);
    const int fullRunMs = std::max<int>(int(lastWorkMs), 2);

    int kills = 0, rounds = 0;
    for (int round = 0; round < 4 * requiredKills && kills < requiredKills; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_TRUE(QDir(legacy).removeRecursively() && QDir(downloads).removeRecursively());
        CrashScenario::fillLegacy(legacy);
        // Up to four interruptions in a row, each resuming what the last one left, so
        // each is given a shorter while.
        for (int interruption = 1; interruption <= 4; ++interruption) {
            if (runAndKill(arguments, random.bounded(fullRunMs / interruption + 1)) != Outcome::killed)
                break;
            ++kills;
        }
        runToEnd(arguments);

        ASSERT_EQ(fileDigests(downloads + "/Tessaloom/History"), expectedHistory);
        ASSERT_EQ(fileDigests(downloads + "/Tessaloom/Recordings"), expectedRecordings);
        ASSERT_EQ(entries(legacy), QStringList{"keep.txt"});
        rounds = round + 1;
    }
    std::cout << kills << " kills in " << rounds << " rounds; an uninterrupted migration took " << fullRunMs << " ms\n";
    EXPECT_GE(kills, requiredKills);
}

} // namespace
