// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/CaptureStore.h"

#include "annotation/Renderer.h"
#include "base/FileDescriptor.h"
#include "record/RecordFile.h"
#include "storage/AppPreferences.h"
#include "storage/JsonSettings.h"

#include "StorageTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

// A capture large enough, with a blur over most of it, that its export takes a while:
// edits then arrive while an export runs.
QImage busyCapture() { return noiseImage(1600, 1000, 11); }

std::vector<Mark> marksFor(int step)
{
    Mark blur;
    blur.kind = MarkKind::blur;
    blur.points = {{100, 80}, {1500, 900}};
    blur.width = 1;
    Mark box;
    box.kind = MarkKind::rectangle;
    box.points = {{200.0 + 37 * step, 200}, {400.0 + 37 * step, 420}};
    box.width = 6;
    box.color = {0.1, 0.8, 0.2, 1};
    return {blur, box};
}

QImage flattened(const QImage &original, const CaptureRecord &record)
{
    return Renderer::image(original, record.marks, record.crop).value().convertToFormat(QImage::Format_ARGB32);
}

// The bytes and the modification time of one version of a file, read through one
// descriptor so that both belong to the same version.
struct Snapshot {
    QByteArray bytes;
    timespec modified{};
};

Snapshot snapshot(const QString &path)
{
    Snapshot result;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return result;
    struct stat status {};
    ::fstat(fd, &status);
    result.modified = status.st_mtim;
    QFile file;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        result.bytes = file.readAll();
    return result;
}

bool notOlder(timespec a, timespec b) { return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec; }

class BackgroundExportTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString downloads = dir.path() + "/Downloads";
    AppPreferences preferences{JsonSettings::atPath(dir.path() + "/settings.json"), downloads};
    CaptureStore store{dir.path() + "/History", preferences};
    QImage original = busyCapture();
    CaptureRecord record = store.add(original).value();

    QString recordFile() const { return dir.path() + "/History/" + record.idText() + "/record.json"; }
    QImage exportOnDisk() const { return QImage(*record.savedImagePath).convertToFormat(QImage::Format_ARGB32); }
    CaptureRecord edited(int step) const
    {
        CaptureRecord next = record;
        next.marks = marksFor(step);
        return next;
    }
};

TEST_F(BackgroundExportTest, ABurstOfEditsLeavesTheNewestExportAndNeverAStaleCurrentOne)
{
    // Whoever decides whether the export is current (the history's thumbnails) compares
    // its time with the record file's: an export at least as new as the record file must
    // show that record, at every moment of the burst.
    const auto expectNoStaleCurrentExport = [&](int step) {
        const timespec recordTime = snapshot(recordFile()).modified;
        const Snapshot exported = snapshot(*record.savedImagePath);
        if (notOlder(exported.modified, recordTime)) {
            EXPECT_EQ(QImage::fromData(exported.bytes).convertToFormat(QImage::Format_ARGB32),
                      flattened(original, record))
                << "an export newer than record.json shows another state, after edit " << step;
        }
    };
    // Edits come faster than exports, some landing while an export runs and some while
    // none does; the export is watched meanwhile.
    constexpr int burst = 12;
    for (int step = 0; step < burst; ++step) {
        record = edited(step);
        ASSERT_TRUE(store.saveInBackground(record).has_value());
        EXPECT_TRUE(store.exportPending(record.id));
        const QDeadlineTimer pause(step % 3 * 15);
        do
            expectNoStaleCurrentExport(step);
        while (!pause.hasExpired());
    }
    EXPECT_EQ(RecordFile::decode(readFile(recordFile()))->marks, record.marks);
    while (store.exportPending(record.id))
        expectNoStaleCurrentExport(burst);

    ASSERT_TRUE(store.waitForExport(record.id).has_value());
    EXPECT_FALSE(store.exportPending(record.id));
    EXPECT_EQ(exportOnDisk(), flattened(original, record));
    EXPECT_TRUE(notOlder(snapshot(*record.savedImagePath).modified, snapshot(recordFile()).modified));
    // Nothing is left half-written beside it.
    EXPECT_EQ(entries(downloads), QStringList{QFileInfo(*record.savedImagePath).fileName()});
}

TEST_F(BackgroundExportTest, RemoveAndTheStoreItselfWaitForThePendingExport)
{
    record = edited(1);
    ASSERT_TRUE(store.saveInBackground(record).has_value());
    ASSERT_TRUE(store.remove(record.id).has_value());
    EXPECT_EQ(exportOnDisk(), flattened(original, record));

    // A store going away (the application quitting) lands what it was writing.
    auto second = std::make_unique<CaptureStore>(dir.path() + "/Other", preferences);
    CaptureRecord other = second->add(original).value();
    other.marks = marksFor(3);
    ASSERT_TRUE(second->saveInBackground(other).has_value());
    second.reset();
    EXPECT_EQ(QImage(*other.savedImagePath).convertToFormat(QImage::Format_ARGB32), flattened(original, other));
}

TEST_F(BackgroundExportTest, AFailedExportIsReportedOnceLikeASynchronousOne)
{
    // The export path is taken by a folder, so its rename fails.
    record = edited(2);
    const QString expected = "Edits are saved in history, but the PNG could not be updated at " + *record.savedImagePath
                             + ": " + QString::fromLocal8Bit(std::strerror(EISDIR));
    ASSERT_TRUE(QFile::remove(*record.savedImagePath));
    ASSERT_TRUE(QDir().mkpath(*record.savedImagePath + "/occupied"));

    std::vector<Error> reported;
    QObject::connect(&store, &CaptureStore::exportFailed, [&](const QUuid &id, const Error &error) {
        EXPECT_EQ(id, record.id);
        reported.push_back(error);
    });

    // Nobody waits: the failure arrives as a signal on the GUI thread.
    ASSERT_TRUE(store.saveInBackground(record).has_value());
    EXPECT_EQ(RecordFile::decode(readFile(recordFile()))->marks, record.marks) << "the record is written at once";
    const QDeadlineTimer deadline(10000);
    while (reported.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].domain, ErrorDomain::app);
    EXPECT_EQ(reported[0].code, 1);
    EXPECT_EQ(reported[0].description, expected);
    EXPECT_TRUE(store.waitForExport(record.id).has_value()) << "reported once only";

    // Someone waits (Copy, Save As, closing): the wait returns it, and no signal follows.
    record = edited(3);
    ASSERT_TRUE(store.saveInBackground(record).has_value());
    const Result<void> waited = store.waitForExport(record.id);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().description, expected);
    QCoreApplication::processEvents();
    EXPECT_EQ(reported.size(), 1u);

    // The synchronous save says the same.
    const Result<void> saved = store.save(edited(4));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().description, expected);
}

} // namespace
