// SPDX-License-Identifier: GPL-3.0-or-later
#include "CrashScenario.h"
#include "CrashConsistencyTest.h"
#include "StorageTestSupport.h"

#include "annotation/Renderer.h"
#include "storage/PngWriter.h"
#include "record/RecordFile.h"
#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"
#include "storage/CaptureStore.h"
#include "storage/JsonSettings.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <map>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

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

// Edits save their record file at once and their export in the background, so a kill
// can leave an export older than its record; the next start renders it again.
TEST_F(CrashConsistencyTest, NoExportStaysStaleAfterAKillDuringEdits)
{
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    ScopedHome home(dir.path());
    AppPreferences preferences(JsonSettings::atPath(CapturePaths::downloadsFolder() + "/settings.json"),
                               CapturePaths::downloadsFolder());
    const CaptureRecord record = [&] {
        CaptureStore store(std::nullopt, preferences);
        return store.add(CrashScenario::original()).value();
    }();
    const QString recordPath = CapturePaths::historyRoot() + '/' + record.idText() + "/record.json";
    const QString exportPath = *record.savedImagePath;
    const QImage decoded(CapturePaths::historyRoot() + '/' + record.idText() + "/original.png");
    // The export each record file's marks call for.
    const auto expectedExport = [&] {
        const auto stored = RecordFile::decode(readFile(recordPath));
        EXPECT_TRUE(stored.has_value());
        return PngWriter::encode(*Renderer::image(decoded, stored ? stored->marks : std::vector<Mark>{}, {})).value();
    };

    int kills = 0, staleAfterKill = 0, staleAfterStart = 0;
    // A loaded machine leaves fewer edits in flight at a kill: the loop goes on until
    // one was hit.
    for (int attempt = 0; attempt < 3 * requiredKills && (kills < requiredKills || staleAfterKill == 0); ++attempt) {
        if (runAndKill({"edit", record.idText()}, random.bounded(60)) != Outcome::killed)
            break; // editing never ends by itself; runAndKill reported why
        ++kills;
        staleAfterKill += readFile(exportPath) != expectedExport();

        CaptureStore store(std::nullopt, preferences);
        store.waitForExports();
        EXPECT_EQ(store.error(), std::nullopt) << "after kill " << kills;
        const bool stale = readFile(exportPath) != expectedExport();
        staleAfterStart += stale;
        EXPECT_FALSE(stale) << "after kill " << kills << " the export does not show its record";
    }
    std::cout << kills << " kills: " << staleAfterKill << " exports stale after the kill, " << staleAfterStart
              << " after the next start\n";
    EXPECT_GE(kills, requiredKills);
    // The kills must have hit edits in flight, or this proves nothing.
    EXPECT_GT(staleAfterKill, 0);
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

    // Every record folder the history shows after a kill is whole: exactly the files of
    // its legacy original, byte for byte. Anything else is hidden.
    const QString history = downloads + "/Tessaloom/History";
    int recordsSeen = 0;
    auto halfMadeRecords = [&] {
        int halfMade = 0;
        std::map<QString, std::map<QString, QByteArray>> expectedFolders;
        for (const auto &[path, digest] : expectedHistory)
            expectedFolders[path.section('/', 0, 0)][path.section('/', 1)] = digest;
        for (const QString &name : entries(history)) {
            if (name.startsWith('.'))
                continue;
            ++recordsSeen;
            if (fileDigests(history + '/' + name) != expectedFolders[name]) {
                ADD_FAILURE() << name.toStdString() << " is in the history but not whole";
                ++halfMade;
            }
        }
        return halfMade;
    };

    int kills = 0, rounds = 0, halfMade = 0;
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
            halfMade += halfMadeRecords();
        }
        runToEnd(arguments);

        ASSERT_EQ(fileDigests(history), expectedHistory);
        // No hidden copy is left behind either.
        ASSERT_EQ(entries(history).size(), 4);
        ASSERT_EQ(fileDigests(downloads + "/Tessaloom/Recordings"), expectedRecordings);
        ASSERT_EQ(entries(legacy), QStringList{"keep.txt"});
        rounds = round + 1;
    }
    std::cout << kills << " kills in " << rounds << " rounds (" << recordsSeen << " record folders seen after them, "
              << halfMade << " of them half-made); an uninterrupted migration took " << fullRunMs << " ms\n";
    EXPECT_GE(kills, requiredKills);
    EXPECT_EQ(halfMade, 0);
}

} // namespace
