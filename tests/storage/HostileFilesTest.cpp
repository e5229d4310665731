// SPDX-License-Identifier: GPL-3.0-or-later
// Migration and the capture store on file systems set up to trip them: links that make
// two places one, a file written to while it moves, pipes, devices, huge files and
// names that are not UTF-8.
#include "storage/VerifiedMigration.h"
#include "storage/CaptureStore.h"

#include "base/FileOps.h"
#include "record/RecordFile.h"
#include "record/StorageError.h"
#include "storage/AppPreferences.h"
#include "storage/JsonSettings.h"

#include "StorageTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

// Converts a path to the local file system encoding for the POSIX calls below.
QByteArray native(const QString &path) { return QFile::encodeName(path); }

void makeLink(const QString &target, const QString &link)
{
    ASSERT_EQ(::symlink(native(target).constData(), native(link).constData()), 0) << link.toStdString();
}

void makeFifo(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_EQ(::mkfifo(native(path).constData(), 0644), 0) << path.toStdString();
}

// Writes a file whose name is given as raw bytes, which need not be UTF-8.
void writeNative(const QByteArray &path, const QByteArray &bytes)
{
    // Creates each ancestor by its prefix; the search starts at 1 so a leading slash yields no
    // empty name. For "/a/b/c" it makes "/a" then "/a/b". Errors, such as a folder that already
    // exists, are ignored.
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0755);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// Opens by raw bytes and hands the descriptor to QFile, which closes it; a failure gives a marker
// text so a comparison fails with readable output.
QByteArray readNative(const QByteArray &path)
{
    QFile file;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return "<unreadable>";
    return file.readAll();
}

// lstat does not follow links, so a link counts as existing even when its target does not.
bool exists(const QByteArray &path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

QByteArray sha256(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

class HostileMigrationTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const QString id = QStringLiteral("0A6F3C52-7D9E-4B1A-9F00-1C2D3E4F5A6B");
    QString legacy() const { return dir.path() + "/legacy"; }
    QString downloads() const { return dir.path() + "/Downloads"; }
    QString history() const { return downloads() + "/Tessaloom/History"; }
    QString recordings() const { return downloads() + "/Tessaloom/Recordings"; }

    // Where a legacy file belongs once migrated.
    QString destinationOf(const QString &relative) const
    {
        // "Recordings" has 10 characters, so mid(10) keeps the slash: "Recordings/a.mp4" becomes
        // recordings() + "/a.mp4".
        if (relative.startsWith("Recordings/"))
            return recordings() + relative.mid(10);
        return history() + '/' + relative;
    }

    // Writes one record folder and one recording and returns their digests keyed by path relative
    // to the legacy folder, the form expectNothingLost reads.
    std::map<QString, QByteArray> fillLegacy()
    {
        writeFile(legacy() + '/' + id + "/record.json", "{\"a\":1}");
        writeFile(legacy() + '/' + id + "/original.png", QByteArray(5000, 'a'));
        writeFile(legacy() + "/Recordings/a.mp4", QByteArray(20000, 'r'));
        return fileDigests(legacy());
    }

    // No byte lost: every file the legacy folder held is still whole at its old place
    // or at its new one.
    void expectNothingLost(const std::map<QString, QByteArray> &before) const
    {
        for (const auto &[relative, digest] : before) {
            const QString old = legacy() + '/' + relative;
            // A file counts as kept at either place only if its whole content hashes to the digest
            // taken before migration.
            const bool atOld = QFileInfo::exists(old) && sha256(readFile(old)) == digest;
            const bool atNew =
                QFileInfo::exists(destinationOf(relative)) && sha256(readFile(destinationOf(relative))) == digest;
            EXPECT_TRUE(atOld || atNew) << relative.toStdString() << " is lost";
        }
    }
};

// Each case joins the legacy and new places by a link before migrating. Migration must either
// succeed or refuse with readUnsupportedScheme, and in every case each legacy file must stay whole
// somewhere.
TEST_F(HostileMigrationTest, PlacesMadeOneByLinksNeverLoseTheOnlyCopy)
{
    enum class Outcome { migrated, refused };
    struct Case {
        const char *name;
        std::function<void()> arrange;
        Outcome outcome;
    };
    const Case cases[] = {
        {"the legacy folder is a link to the history",
         [&] {
             ASSERT_TRUE(QDir().mkpath(downloads() + "/Tessaloom"));
             // The legacy folder now sits at the history's place and the legacy name is a link to
             // it, so both names reach one folder.
             ASSERT_TRUE(QDir().rename(legacy(), history()));
             makeLink(history(), legacy());
         },
         Outcome::refused},
        {"the history is a link to the legacy folder",
         [&] {
             ASSERT_TRUE(QDir().mkpath(downloads() + "/Tessaloom"));
             makeLink(legacy(), history());
         },
         Outcome::migrated},
        {"the recordings folder is a link to the legacy recordings",
         [&] {
             ASSERT_TRUE(QDir().mkpath(downloads() + "/Tessaloom"));
             makeLink(legacy() + "/Recordings", recordings());
         },
         Outcome::migrated},
        {"a history entry is a link to its legacy entry",
         [&] {
             ASSERT_TRUE(QDir().mkpath(history()));
             makeLink(legacy() + '/' + id, history() + '/' + id);
         },
         Outcome::refused},
        {"a history entry is a link to a folder elsewhere",
         [&] {
             ASSERT_TRUE(QDir().mkpath(history()));
             ASSERT_TRUE(QDir().mkpath(dir.path() + "/elsewhere"));
             makeLink(dir.path() + "/elsewhere", history() + '/' + id);
         },
         Outcome::refused},
        {"a history file is a link to its legacy file",
         [&] {
             ASSERT_TRUE(QDir().mkpath(history() + '/' + id));
             makeLink(legacy() + '/' + id + "/original.png", history() + '/' + id + "/original.png");
         },
         Outcome::refused},
        {"a history file is a second name of its legacy file",
         [&] {
             ASSERT_TRUE(QDir().mkpath(history() + '/' + id));
             // A hard link gives the legacy file a second name in the history: one file, not a
             // link, and migration is expected to go through.
             ASSERT_EQ(::link(native(legacy() + '/' + id + "/original.png").constData(),
                              native(history() + '/' + id + "/original.png").constData()),
                       0);
         },
         Outcome::migrated},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // QFile::remove drops a link left by the previous case, removeRecursively a real folder,
        // so each case starts from nothing.
        for (const QString &folder : {legacy(), downloads(), dir.path() + "/elsewhere"}) {
            QFile::remove(folder);
            QDir(folder).removeRecursively();
        }
        const auto before = fillLegacy();
        c.arrange();

        const auto migrated = VerifiedMigration::migrateLegacy(legacy(), downloads());
        expectNothingLost(before);
        if (c.outcome == Outcome::migrated) {
            EXPECT_TRUE(migrated.has_value()) << migrated.error().description.toStdString();
            // Migrating again changes nothing.
            EXPECT_TRUE(VerifiedMigration::migrateLegacy(legacy(), downloads()).has_value());
            expectNothingLost(before);
        } else {
            ASSERT_FALSE(migrated.has_value());
            EXPECT_EQ(migrated.error().domain, ErrorDomain::file);
            EXPECT_EQ(migrated.error().code, int(FileErrorCode::readUnsupportedScheme));
        }
        // Nothing was written through a link to a place outside.
        EXPECT_TRUE(entries(dir.path() + "/elsewhere").isEmpty());
    }
}

TEST_F(HostileMigrationTest, FileWrittenToWhileMovingKeepsEveryByte)
{
    const QString file = legacy() + "/Recordings/long.mp4";
    writeFile(file, QByteArray(16 * 1024 * 1024, 'm'));

    // A recorder still appending: a block every millisecond until told to stop.
    std::atomic<bool> stop = false;
    QByteArray appended;
    // Appends 4096-byte blocks lettered A to Z in turn, each unlike the 'm' fill; appended is only
    // read after join, so the two threads never touch it at once.
    std::thread writer([&] {
        const int fd = ::open(native(file).constData(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        for (int n = 0; !stop; ++n) {
            const QByteArray block(4096, char('A' + n % 26));
            ASSERT_EQ(::write(fd, block.constData(), size_t(block.size())), block.size());
            appended += block;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });
    const auto migrated = VerifiedMigration::migrateLegacy(legacy(), downloads());
    stop = true;
    writer.join();

    // The expected file is the first 16 MiB followed by every appended block in order.
    const QByteArray written = QByteArray(16 * 1024 * 1024, 'm') + appended;
    // Either the migration moved the whole file, or it refused with sourceChanged and the legacy
    // file still holds every byte.
    if (migrated) {
        EXPECT_EQ(sha256(readFile(recordings() + "/long.mp4")), sha256(written));
    } else {
        EXPECT_EQ(migrated.error().domain, ErrorDomain::migration);
        EXPECT_EQ(migrated.error().code, int(VerifiedMigration::MigrationErrorCode::sourceChanged));
        EXPECT_EQ(sha256(readFile(file)), sha256(written));
    }
    // Once the writer is done, the next start moves the whole file, its earlier copy
    // not mistaken for a conflict.
    ASSERT_TRUE(VerifiedMigration::migrateLegacy(legacy(), downloads()).has_value());
    EXPECT_EQ(sha256(readFile(recordings() + "/long.mp4")), sha256(written));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(entries(recordings()), QStringList{"long.mp4"});
}

// A FIFO both as a record file and deeper in a subfolder must be refused with featureUnsupported.
// There is no timeout here, so opening one for reading with no writer would hang the test.
TEST_F(HostileMigrationTest, PipesAndDevicesAreRefusedWithoutWaiting)
{
    for (const char *name : {"/record.json", "/sub/fifo"}) {
        SCOPED_TRACE(name);
        QDir(legacy()).removeRecursively();
        writeFile(legacy() + '/' + id + "/original.png", "png");
        // makeFifo creates the parent folders, which "/sub/fifo" needs.
        makeFifo(legacy() + '/' + id + name);
        const auto migrated = VerifiedMigration::migrateLegacy(legacy(), downloads());
        ASSERT_FALSE(migrated.has_value());
        EXPECT_EQ(migrated.error().code, int(FileErrorCode::featureUnsupported));
        EXPECT_EQ(readFile(legacy() + '/' + id + "/original.png"), "png");
    }
}

TEST_F(HostileMigrationTest, NamesThatAreNotUtf8MoveAsTheirBytes)
{
    const QByteArray from = native(legacy());
    // Names with bytes that are not UTF-8: one in a record folder, one under Recordings and one
    // inside a folder whose own name has such bytes.
    const QByteArray files[] = {'/' + native(id) + "/note\xff.txt", "/Recordings/notes-\xe9t\xe9.txt",
                                "/Recordings/folder-\xe9/inner\xfe"};
    for (const QByteArray &file : files)
        writeNative(from + file, "content of " + file);

    ASSERT_TRUE(VerifiedMigration::migrateLegacy(legacy(), downloads()).has_value());
    for (const QByteArray &file : files) {
        const QByteArray destination =
            file.startsWith("/Recordings/") ? native(recordings()) + file.mid(11) : native(history()) + file;
        EXPECT_EQ(readNative(destination), "content of " + file);
        EXPECT_FALSE(exists(from + file));
    }
    // The emptied legacy Recordings folder is removed as well.
    EXPECT_FALSE(exists(from + "/Recordings"));
    // QTemporaryDir cannot remove what it cannot name.
    EXPECT_TRUE(FileOps::removeTree(native(downloads())).has_value());
}

class HostileStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString root = dir.path() + "/History";
    // Members are built in order of declaration, so root and preferences already see the path of
    // dir.
    AppPreferences preferences{JsonSettings::atPath(dir.path() + "/settings.json"), dir.path() + "/Downloads"};

    // Opens the store on another thread, so a store that blocks on a pipe fails the
    // test instead of hanging it: the pipes under the root are then opened for writing
    // and closed, which lets a blocked reader go on.
    std::unique_ptr<CaptureStore> openWithin(std::chrono::seconds limit, const QStringList &fifos = {})
    {
        // The store is made on a worker thread and moved back to the test thread there, since
        // moveToThread must run on the object's current thread.
        QThread *const here = QThread::currentThread();
        auto opening = std::async(std::launch::async, [&] {
            auto store = std::make_unique<CaptureStore>(root, preferences);
            store->moveToThread(here);
            return store;
        });
        // On timeout each FIFO is opened for writing without blocking and closed at once, so a
        // reader stuck in open sees a writer and then end of file; get() then waits for the
        // worker.
        if (opening.wait_for(limit) == std::future_status::timeout) {
            ADD_FAILURE() << "opening the store blocked";
            for (const QString &fifo : fifos)
                ::close(::open(native(fifo).constData(), O_WRONLY | O_NONBLOCK));
        }
        return opening.get();
    }
};

TEST_F(HostileStoreTest, RecordFilesThatAreNotPlainSmallFilesAreNotLoaded)
{
    const CaptureRecord elsewhere = [] {
        CaptureRecord record;
        record.title = QStringLiteral("elsewhere");
        return record;
    }();
    // A valid record folder outside the root, for the links below to point at.
    writeRecordFolder(dir.path() + "/outside", elsewhere.idText(), elsewhere);

    struct Case {
        const char *name;
        std::function<void(const QString &)> make;
        QString reason;
        // The error names the record's folder rather than its record file.
        bool namesFolder = false;
    };
    const Case cases[] = {
        {"a record folder that is a link to one elsewhere",
         [&](const QString &path) {
             const QString folder = QFileInfo(path).absolutePath();
             ASSERT_TRUE(QDir(folder).removeRecursively());
             // The whole record folder is replaced by a link, so the error is expected to name the
             // folder, not its record.json.
             makeLink(dir.path() + "/outside/" + elsewhere.idText(), folder);
         },
         "symbolic links are not followed", true},
        {"a link to a record elsewhere",
         [&](const QString &path) { makeLink(dir.path() + "/outside/" + elsewhere.idText() + "/record.json", path); },
         "symbolic links are not followed"},
        {"a link to /dev/zero", [](const QString &path) { makeLink("/dev/zero", path); },
         "symbolic links are not followed"},
        {"a pipe", [](const QString &path) { makeFifo(path); }, "not supported"},
        {"a folder", [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }, "not supported"},
        {"a file beyond any real record",
         [](const QString &path) {
             writeFile(path, "{}");
             // truncate extends the file without writing it, to 64 MiB plus one byte, that is
             // 67108865 bytes.
             ASSERT_EQ(::truncate(native(path).constData(), 64 * 1024 * 1024 + 1), 0);
         },
         "too large"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root).removeRecursively();
        CaptureRecord good;
        good.title = QStringLiteral("good");
        writeRecordFolder(root, good.idText(), good);
        // The hostile record gets a fresh random id beside the good one, and the store must load
        // only the good one.
        const QString hostile = root + '/' + canonicalUuidText(QUuid::createUuid()) + "/record.json";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(hostile).absolutePath()));
        c.make(hostile);

        // The hostile path is passed as a FIFO to release, in case opening the store blocks on it.
        const auto store = openWithin(std::chrono::seconds(10), {hostile});
        ASSERT_EQ(store->records().size(), 1u);
        EXPECT_EQ(store->records().front().title, "good");
        ASSERT_TRUE(store->error().has_value());
        const QString named = c.namesFolder ? QFileInfo(hostile).absolutePath() : hostile;
        EXPECT_TRUE(store->error()->contains(named)) << store->error()->toStdString();
        EXPECT_TRUE(store->error()->contains(c.reason, Qt::CaseInsensitive)) << store->error()->toStdString();
        ASSERT_EQ(store->problems().size(), 1u);
        EXPECT_EQ(store->problems()[0].code, int(StorageError::recordUnreadable));
    }
}

// Bitwise CRC-32 with the reflected polynomial 0xedb88320, starting from all ones and inverted at
// the end, as PNG chunk checksums use. 0u - (crc & 1u) is all ones when the low bit is set and
// zero otherwise, so the polynomial is applied without a branch.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG that announces a size far beyond Qt's image allocation limit; decoders refuse
// it from its header alone.
QByteArray hugePngHeader()
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // A PNG chunk is a 4-byte big-endian data length, the type, the data and a CRC over type and
    // data.
    auto chunk = [&](const QByteArray &type, const QByteArray &data) {
        QByteArray length(4, '\0');
        qToBigEndian(quint32(data.size()), length.data());
        QByteArray crc(4, '\0');
        qToBigEndian(crc32(type + data), crc.data());
        png += length + type + data + crc;
    };
    QByteArray header(13, '\0');
    // Width and height of 30000 at 8-bit RGBA would need 30000 × 30000 × 4 = 3.6 × 10^9 bytes.
    qToBigEndian(quint32(30000), header.data());
    qToBigEndian(quint32(30000), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    chunk("IHDR", header);
    chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    chunk("IEND", {});
    return png;
}

// Each case makes original.png something the store must not read: the record still loads, but
// saving fails and no export appears.
TEST_F(HostileStoreTest, OriginalsThatCannotBeReadSafelyFailTheirExportAlone)
{
    QImage outside(4, 4, QImage::Format_RGB32);
    outside.fill(Qt::red);
    ASSERT_TRUE(outside.save(dir.path() + "/outside.png"));

    struct Case {
        const char *name;
        std::function<void(const QString &)> make;
    };
    const Case cases[] = {
        {"a link to an image elsewhere", [&](const QString &path) { makeLink(dir.path() + "/outside.png", path); }},
        {"a link to /dev/zero", [](const QString &path) { makeLink("/dev/zero", path); }},
        {"a pipe", [](const QString &path) { makeFifo(path); }},
        {"an image beyond the decoder's size limit", [](const QString &path) { writeFile(path, hugePngHeader()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root).removeRecursively();
        QFile::remove(dir.path() + "/export.png");
        CaptureRecord record;
        record.title = QStringLiteral("record");
        record.savedImagePath = dir.path() + "/export.png";
        writeRecordFolder(root, record.idText(), record);
        const QString original = root + '/' + record.idText() + "/original.png";
        c.make(original);
        const auto store = openWithin(std::chrono::seconds(10));
        ASSERT_EQ(store->records().size(), 1u);

        // Saving runs on another thread so a block on a pipe fails the test; on timeout the pipe
        // is opened for writing to let the reader go on.
        auto saving = std::async(std::launch::async, [&] { return store->save(record); });
        if (saving.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << "saving blocked";
            ::close(::open(native(original).constData(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_FALSE(saving.get().has_value());
        // The failed export leaves no file at savedImagePath.
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/export.png"));
    }
}

TEST_F(HostileStoreTest, RecordFolderHoldingNamesThatAreNotUtf8IsRemoved)
{
    CaptureRecord record;
    writeRecordFolder(root, record.idText(), record);
    // The record folder as raw bytes, for the POSIX helpers that write and check names that are
    // not UTF-8.
    const QByteArray folder = native(root + '/' + record.idText());
    writeNative(folder + "/notes-\xe9t\xe9.txt", "notes");
    writeNative(folder + "/sub-\xff/inner", "inner");

    CaptureStore store(root, preferences);
    ASSERT_EQ(store.records().size(), 1u);
    // The folder must go as a whole, including a file and a subfolder whose names are not UTF-8.
    const auto removed = store.remove(record.id);
    EXPECT_TRUE(removed.has_value()) << removed.error().description.toStdString();
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(store.records().empty());
}

} // namespace
