// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/CapturePaths.h"

#include "StorageTestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

// Each test gets its own QTemporaryDir, so nothing one test writes is seen by another, and path()
// resolves names beneath that directory.
class CapturePathsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // A relative name may hold several levels, as "a/b/c", and the result is the nested path
    // beneath the temporary directory.
    QString path(const QString &relative) const { return dir.path() + u'/' + relative; }
};

TEST_F(CapturePathsTest, FoldersKeepTheirPlacesInDownloads)
{
    // Users' files live at these places; older versions and the migration rely on them.
    EXPECT_EQ(CapturePaths::historyRoot(QStringLiteral("/d")), QStringLiteral("/d/Tessaloom/History"));
    EXPECT_EQ(CapturePaths::recordingsFolder(QStringLiteral("/d")), QStringLiteral("/d/Tessaloom/Recordings"));
    // Without an argument both functions must build on downloadsFolder(), giving the same layout
    // as the one-argument forms above.
    EXPECT_EQ(CapturePaths::historyRoot(), CapturePaths::downloadsFolder() + QStringLiteral("/Tessaloom/History"));
    EXPECT_EQ(CapturePaths::recordingsFolder(),
              CapturePaths::downloadsFolder() + QStringLiteral("/Tessaloom/Recordings"));
    EXPECT_EQ(CapturePaths::legacyFolder(),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tessaloom"));
    EXPECT_EQ(CapturePaths::thumbnailFolder(), QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                                                   + QStringLiteral("/Tessaloom/thumbnails"));
}

TEST_F(CapturePathsTest, PrepareCreatesFoldersAndLeavesNothingBehind)
{
    // prepare() has to create every missing level of a nested path, not just the last one;
    // has_value() means it succeeded.
    ASSERT_TRUE(CapturePaths::prepare(path("a/b/c")).has_value());
    EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
    // The folder must be empty afterwards, which shows that whatever prepare() writes to test the
    // folder is deleted again.
    EXPECT_TRUE(entries(path("a/b/c")).isEmpty());
    // An existing folder is fine, the probe is gone again, and so is one that a killed
    // process left; files that merely look alike stay.
    writeFile(path("a/b/c/.tessaloom-0A6F3C52-7D9E-4B1A-9F00-1C2D3E4F5A6B"), {});
    writeFile(path("a/b/c/.tessaloom-notes"), "mine");
    // Calling prepare() a second time on a folder that already exists must still succeed, and must
    // clear the leftover probe written above.
    ASSERT_TRUE(CapturePaths::prepare(path("a/b/c")).has_value());
    EXPECT_EQ(entries(path("a/b/c")), QStringList{".tessaloom-notes"});
}

TEST_F(CapturePathsTest, PrepareFailsWhereAFileStandsInTheWay)
{
    writeFile(path("file"), "x");
    // A plain file fails both as the folder itself and as a parent of the folder, and both times
    // the error is the POSIX ENOTDIR.
    for (const QString &folder : {path("file"), path("file/below")}) {
        const auto prepared = CapturePaths::prepare(folder);
        ASSERT_FALSE(prepared.has_value()) << folder.toStdString();
        EXPECT_EQ(prepared.error().domain, ErrorDomain::posix);
        EXPECT_EQ(prepared.error().code, ENOTDIR);
        // The description must start with the blocking path, so the message points the user at the
        // file that is in the way.
        EXPECT_TRUE(prepared.error().description.startsWith(path("file")))
            << prepared.error().description.toStdString();
    }
    // A failed prepare() must leave the blocking file and its content as they were.
    EXPECT_EQ(readFile(path("file")), "x");
}

TEST_F(CapturePathsTest, UniqueRecordingTakesTheFirstFreeName)
{
    // The stem below encodes this moment as date, then hours, minutes and seconds: 05:06:07
    // becomes "050607".
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString stem = path("Recording-2026-03-04-050607");
    struct Case {
        QStringList taken;
        QString expected;
    };
    // Suffixes count up from 1 and the first unused one wins; with the bare name and -1 and -2
    // taken, the result is -3.
    const Case cases[] = {
        {{}, stem + ".mp4"},
        {{stem + ".mp4"}, stem + "-1.mp4"},
        {{stem + ".mp4", stem + "-1.mp4", stem + "-2.mp4"}, stem + "-3.mp4"},
        // A dangling link still occupies its name.
        {{"link:" + stem + ".mp4"}, stem + "-1.mp4"},
    };
    for (const Case &c : cases) {
        // All cases share one directory, so it is emptied before each case to stop names from one
        // case occupying names in the next.
        for (const QString &name : entries(dir.path()))
            QFile::remove(path(name));
        for (const QString &taken : c.taken) {
            // A "link:" prefix asks for a symlink to a target that does not exist; mid(5) strips
            // the five-character prefix to get the path.
            if (taken.startsWith("link:"))
                ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(taken.mid(5)).constData()), 0);
            else
                writeFile(taken, {});
        }
        // The result is the full path inside the folder, not a bare file name.
        EXPECT_EQ(CapturePaths::uniqueRecording(dir.path(), when), c.expected);
    }
}

} // namespace
