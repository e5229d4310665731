// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/FileOps.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaloom;

namespace {

// Each test gets a fresh temporary folder. Paths are built as native bytes with QFile::encodeName,
// so the POSIX calls below see exactly the names the file system stores.
class FileOpsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Joins the folder and the name without checking the name, so a name such as "link/below" is
    // resolved through whatever "link" is on disk.
    QByteArray path(const QByteArray &relative) const { return QFile::encodeName(dir.path()) + '/' + relative; }

    // Creates or truncates the file with mode 0644, so writing a name again replaces its content.
    // A failed ASSERT here only returns from this helper, not from the test that called it.
    void write(const QByteArray &relative, const QByteArray &bytes) const
    {
        const int fd = ::open(path(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
};

// The limit is inclusive. With a limit of 100, "exact" (100 bytes) is read and "over" (101 bytes)
// fails with EFBIG.
TEST_F(FileOpsTest, ReadRegularReadsOnlySmallEnoughRegularFiles)
{
    write("exact", QByteArray(100, 'x'));
    write("over", QByteArray(101, 'x'));
    write("empty", {});
    // Opening a FIFO to read blocks until a writer comes. This case therefore also checks that
    // readRegular refuses it as featureUnsupported without waiting.
    ASSERT_EQ(::mkfifo(path("fifo").constData(), 0644), 0);
    // The link points at "exact", which reads fine on its own, so the refusal comes from the link
    // itself and not from its target.
    ASSERT_EQ(::symlink(path("exact").constData(), path("link").constData()), 0);
    ASSERT_EQ(::mkdir(path("folder").constData(), 0755), 0);

    struct Case {
        const char *name;
        QString domain; // empty: read fine
        int code;
    };
    const Case cases[] = {
        {"exact", {}, 0},
        {"empty", {}, 0},
        {"over", ErrorDomain::posix, EFBIG},
        {"missing", ErrorDomain::posix, ENOENT},
        {"link", ErrorDomain::file, int(FileErrorCode::readUnsupportedScheme)},
        {"fifo", ErrorDomain::file, int(FileErrorCode::featureUnsupported)},
        {"folder", ErrorDomain::file, int(FileErrorCode::featureUnsupported)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = FileOps::readRegular(QFile::decodeName(path(c.name)), 100);
        if (c.domain.isEmpty()) {
            ASSERT_TRUE(read.has_value()) << read.error().description.toStdString();
            // Success is checked against the size on disk, so "empty" passes with 0 bytes read.
            EXPECT_EQ(read->size(), QFileInfo(QFile::decodeName(path(c.name))).size());
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().domain, c.domain);
            EXPECT_EQ(read.error().code, c.code);
            // Each error description begins with the path, so the message names the file that
            // failed.
            EXPECT_TRUE(read.error().description.startsWith(QFile::decodeName(path(c.name))));
        }
    }
}

TEST_F(FileOpsTest, ReadRegularStopsAtTheLimitOfAFileThatNeverEnds)
{
    // A file that grows past its announced size is cut off at the limit, like
    // /proc files whose size is 0 but whose content is not.
    const auto read = FileOps::readRegular(QStringLiteral("/proc/self/maps"), 10);
    // /proc/self/maps reports a size of 0. The read must still stop once more than 10 bytes arrive
    // and report EFBIG rather than return everything.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, EFBIG);
}

TEST_F(FileOpsTest, MakeFolderNeverFollowsALink)
{
    ASSERT_EQ(::mkdir(path("real").constData(), 0755), 0);
    ASSERT_EQ(::symlink(path("real").constData(), path("link").constData()), 0);
    write("file", "x");

    // A folder that already exists counts as success. Only a link or a non-folder in the last
    // component is refused.
    EXPECT_TRUE(FileOps::makeFolder(path("new")).has_value());
    EXPECT_TRUE(FileOps::makeFolder(path("real")).has_value());
    EXPECT_EQ(FileOps::makeFolder(path("link")).error().code, int(FileErrorCode::readUnsupportedScheme));
    EXPECT_EQ(FileOps::makeFolder(path("file")).error().code, ENOTDIR);
    EXPECT_EQ(FileOps::makeFolder(path("link/below")).has_value(), true) << "a link above is the caller's choice";
    // This relies on the line before it, which created "below" through the link. listNative
    // refuses a link unless it is called with Link::follow.
    EXPECT_EQ(FileOps::listNative(path("link")).error().code, int(FileErrorCode::readUnsupportedScheme));
    EXPECT_EQ(FileOps::listNative(path("link"), FileOps::Link::follow).value(), QList<QByteArray>{"below"});
}

// A hard link shares the device and inode; a copy with equal bytes does not. status describes a
// symlink itself, while followedStatus describes its target.
TEST_F(FileOpsTest, SamenessIsByDeviceAndInode)
{
    write("file", "x");
    ASSERT_EQ(::link(path("file").constData(), path("hard").constData()), 0);
    ASSERT_EQ(::symlink(path("file").constData(), path("soft").constData()), 0);
    write("copy", "x");
    const auto file = FileOps::status(path("file")).value();
    EXPECT_TRUE(FileOps::status(path("hard")).value().isSameFileAs(file));
    EXPECT_FALSE(FileOps::status(path("soft")).value().isSameFileAs(file));
    EXPECT_TRUE(FileOps::followedStatus(path("soft")).value().isSameFileAs(file));
    EXPECT_TRUE(FileOps::followedStatus(path("./file")).value().isSameFileAs(file));
    EXPECT_FALSE(FileOps::status(path("copy")).value().isSameFileAs(file));
    // status gives a value even for a missing path, and two missing paths never count as the same
    // file.
    EXPECT_FALSE(FileOps::status(path("missing")).value().isSameFileAs(FileOps::status(path("gone")).value()));
}

} // namespace
