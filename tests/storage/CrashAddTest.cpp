// SPDX-License-Identifier: GPL-3.0-or-later
#include "CrashScenario.h"
#include "CrashConsistencyTest.h"
#include "StorageTestSupport.h"

#include "record/RecordFile.h"
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"
#include "storage/JsonSettings.h"

#include <QDir>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

// Each round starts the child in its add mode, which adds and removes one capture over and over,
// kills it at a random moment, then checks what the kill left in the history and the downloads.
TEST_F(CrashConsistencyTest, AddsAndRemovalsLeaveWholeRecordsOrNone)
{
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    const QString root = dir.path() + "/History";
    const QString downloads = dir.path() + "/Downloads";
    const QImage original = CrashScenario::original();
    AppPreferences preferences(JsonSettings::atPath(dir.path() + "/settings.json"), downloads);

    int kills = 0;
    for (int attempt = 0; attempt < 2 * requiredKills && kills < requiredKills; ++attempt) {
        // The kill comes at a random delay from 0 to 29 ms, as runAndKill's second argument.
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
            // A visible record folder must hold exactly these two files.
            ASSERT_EQ(entries(root + '/' + name), QStringList({"original.png", "record.json"})) << name.toStdString();
            const auto stored = RecordFile::decode(readFile(root + '/' + name + "/record.json"));
            ASSERT_TRUE(stored.has_value()) << stored.error().description.toStdString();
            EXPECT_EQ(stored->id, *id);
            EXPECT_EQ(QImage(root + '/' + name + "/original.png").convertToFormat(QImage::Format_ARGB32), original);
        }
        // An export visible in the downloads must be a complete copy of the image; hidden names
        // are let through.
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
        // After the start, no hidden leftover may remain in the history.
        for (const QString &name : entries(root))
            EXPECT_TRUE(parseUuid(name).has_value()) << name.toStdString();
        // Removing every record and the downloads folder makes the next round begin empty, so its
        // checks only see what its own kill left.
        while (!store.records().empty())
            ASSERT_TRUE(store.remove(store.records().front().id).has_value());
        ASSERT_TRUE(QDir(downloads).removeRecursively());
    }
    // Too few kills means the child stopped on its own.
    EXPECT_GE(kills, requiredKills);
}

} // namespace
