// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"
#include "storage/JsonSettings.h"

#include "StorageTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

// Write failures for want of space. Root ignores permission bits, so a full disk is
// made for real: each test runs a second time in a private mount namespace in which
// a 64 KiB tmpfs is mounted on disk(); the first run only starts and judges the second.
class FullDiskTest : public ::testing::Test {
protected:
    // The variable marks the second run and carries the path of its tmpfs mount.
    static constexpr const char *diskVariable = "STORAGE_TEST_TINY_DISK";

    static bool inNamespace() { return qEnvironmentVariableIsSet(diskVariable); }
    static QString disk() { return qEnvironmentVariable(diskVariable); }

    // Builds a filter "Suite.Name" for the running test and starts it under unshare -m. The shell
    // mounts a 64 KiB tmpfs at $1 or exits 77, then execs the test binary ($0) with the filter
    // ($2). The mount is visible only inside the child's namespace, and mountPoint lives until the
    // child has finished.
    static void rerunInNamespace()
    {
        QTemporaryDir mountPoint;
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString filter = QStringLiteral("%1.%2").arg(test->test_suite_name(), test->name());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(diskVariable, mountPoint.path());
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {"-m", "sh", "-c",
                     R"(mount -t tmpfs -o size=64k tmpfs "$1" || exit 77; exec "$0" --gtest_filter="$2")",
                     QCoreApplication::applicationFilePath(), mountPoint.path(), filter});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        // Exit code 77 (the mount failed) or an error printed by unshare itself means the machine
        // allows no private mount, which skips the test instead of failing it.
        if (child.exitCode() == 77 || output.startsWith("unshare: "))
            GTEST_SKIP() << "no private mount namespace here: " << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // A filter that matched nothing would pass without running anything.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
    }

    QTemporaryDir dir;
    std::optional<AppPreferences> preferences;
    std::optional<CaptureStore> store;

    // Preferences are emplaced first because the store is built from them; the settings file stays
    // in the ordinary temporary folder, off the tiny disk.
    void open(const QString &root, const QString &downloads)
    {
        preferences.emplace(JsonSettings::atPath(dir.path() + "/settings.json"), downloads);
        store.emplace(root, *preferences);
        ASSERT_TRUE(store->storageReady());
    }
};

// Error texts end with the system's wording for ENOSPC, in the current locale.
const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));

// Far more than 64 KiB once encoded: noise does not compress.
QImage largeImage() { return noiseImage(200, 200, 3); }

// The first run returns with the judgement of the second; only the second does the work below.
TEST_F(FullDiskTest, AddKeepsTheRecordWhenTheExportDoesNotFit)
{
    if (!inNamespace())
        return rerunInNamespace();
    // History lives on the ordinary disk and the export folder on the tiny one, so only the export
    // runs out of space.
    open(dir.path() + "/History", disk());

    // 200 × 200 pixels of noise take 160000 bytes raw, well above the 65536 bytes of the tmpfs.
    const auto added = store->add(largeImage());
    ASSERT_TRUE(added.has_value()) << added.error().description.toStdString();
    EXPECT_EQ(store->records().front().id, added->id);
    ASSERT_TRUE(store->error().has_value());
    EXPECT_TRUE(
        store->error()->startsWith("Screenshot kept in history, but could not save the PNG to your chosen folder: "));
    EXPECT_TRUE(store->error()->endsWith(noSpace)) << store->error()->toStdString();
    // Neither a partial export nor a temporary file is left on the full disk.
    EXPECT_TRUE(entries(disk()).isEmpty()) << entries(disk()).join(' ').toStdString();
}

TEST_F(FullDiskTest, AddRemovesTheRecordFolderWhenTheOriginalDoesNotFit)
{
    if (!inNamespace())
        return rerunInNamespace();
    // Here the record folder itself is on the tiny disk, so the add must fail and leave no folder
    // and no export behind.
    open(disk() + "/History", dir.path() + "/Downloads");

    const auto added = store->add(largeImage());
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().code, ENOSPC);
    EXPECT_TRUE(store->records().empty());
    EXPECT_TRUE(entries(disk() + "/History").isEmpty());
    EXPECT_TRUE(entries(dir.path() + "/Downloads").isEmpty());
}

TEST_F(FullDiskTest, SaveKeepsTheOldExportWhenTheNewOneDoesNotFit)
{
    if (!inNamespace())
        return rerunInNamespace();
    open(dir.path() + "/History", disk());
    // A plain white image compresses to a small PNG, so the first export fits before the disk is
    // filled.
    QImage small(50, 50, QImage::Format_RGB32);
    small.fill(Qt::white);
    CaptureRecord record = store->add(small).value();
    const QByteArray exported = readFile(*record.savedImagePath);

    // Fill the rest of the disk.
    QFile filler(disk() + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    // Writes until a write comes up short or a flush fails, which is how the full disk shows
    // itself; the error is not checked.
    while (filler.write(block) == block.size() && filler.flush()) {}
    filler.close();

    Mark mark;
    mark.kind = MarkKind::rectangle;
    mark.points = {{5, 5}, {40, 40}};
    mark.width = 3;
    record.marks = {mark};
    const auto saved = store->save(record);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().description, "Edits are saved in history, but the PNG could not be updated at "
                                             + *record.savedImagePath + ": " + noSpace);
    EXPECT_EQ(store->records().front().marks, record.marks);
    EXPECT_EQ(readFile(*record.savedImagePath), exported);
    // Only the old export and the filler are left, so the failed update left no temporary file.
    EXPECT_EQ(entries(disk()), QStringList({QFileInfo(*record.savedImagePath).fileName(), "filler"}));
}

} // namespace
