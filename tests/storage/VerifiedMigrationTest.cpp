// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/VerifiedMigration.h"

#include "StorageTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <stop_token>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

// A legacy folder and a Downloads folder, each in the test's own temporary folder.
class MigrationTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder that is deleted with the fixture, so tests never see
    // each other's files.
    QTemporaryDir dir;
    QString path(const QString &relative) const { return dir.path() + u'/' + relative; }
    // Two record folder names, one in upper-case and one in lower-case hex; both are expected to
    // move into the history.
    const QString idA = QStringLiteral("0A6F3C52-7D9E-4B1A-9F00-1C2D3E4F5A6B");
    const QString idB = QStringLiteral("9c7e1d20-55aa-4e3b-8f11-aabbccddeeff");
    QString legacy() const { return path("legacy"); }
    QString downloads() const { return path("Downloads"); }
    QString history() const { return downloads() + "/Tessaloom/History"; }
    QString recordings() const { return downloads() + "/Tessaloom/Recordings"; }

    // Builds two record folders (idA with a hidden file), a Recordings folder with a nested
    // subfolder, and two entries that are neither. The three former must move, which is why
    // progress later counts three entries, and notes.txt and Other must stay.
    void fillLegacy()
    {
        writeFile(legacy() + '/' + idA + "/record.json", "{\"a\":1}");
        writeFile(legacy() + '/' + idA + "/original.png", QByteArray(5000, 'a'));
        writeFile(legacy() + '/' + idA + "/.hidden", "h");
        writeFile(legacy() + '/' + idB + "/record.json", "{\"b\":2}");
        writeFile(legacy() + "/Recordings/Recording-1.mp4", QByteArray(200000, 'r'));
        writeFile(legacy() + "/Recordings/partial/part-0.mp4", "p0");
        writeFile(legacy() + "/notes.txt", "keep me");
        writeFile(legacy() + "/Other/file", "keep me too");
    }

    // What the destination must hold once everything has moved.
    std::map<QString, QByteArray> expectedHistory() const
    {
        std::map<QString, QByteArray> expected;
        // Prefixing each key with the record id gives the same keys fileDigests(history())
        // produces, since that map is relative to the history folder.
        for (const QString &id : {idA, idB}) {
            for (const auto &[name, digest] : fileDigests(legacy() + '/' + id))
                expected[id + '/' + name] = digest;
        }
        return expected;
    }

    void expectLegacyOnlyHoldsOtherEntries()
    {
        // After a full migration the legacy folder must hold exactly these two entries, with their
        // content unchanged.
        EXPECT_EQ(entries(legacy()), QStringList({"Other", "notes.txt"}));
        EXPECT_EQ(readFile(legacy() + "/notes.txt"), "keep me");
        EXPECT_EQ(readFile(legacy() + "/Other/file"), "keep me too");
    }
};

TEST_F(MigrationTest, MovesHistoryAndRecordingsAndLeavesOtherEntries)
{
    fillLegacy();
    const auto expected = expectedHistory();
    const auto expectedRecordings = fileDigests(legacy() + "/Recordings");

    // migrateLegacy returns a Result; has_value() means every movable entry reached its
    // destination.
    ASSERT_TRUE(VerifiedMigration::migrateLegacy(legacy(), downloads()).has_value());

    EXPECT_EQ(fileDigests(history()), expected);
    EXPECT_EQ(fileDigests(recordings()), expectedRecordings);
    expectLegacyOnlyHoldsOtherEntries();

    // Running again (every launch does) changes nothing.
    ASSERT_TRUE(VerifiedMigration::migrateLegacy(legacy(), downloads()).has_value());
    EXPECT_EQ(fileDigests(history()), expected);
}

TEST_F(MigrationTest, WithoutLegacyFolderOnlyPreparesTheDownloadsFolders)
{
    // With no legacy folder the call still succeeds, leaves both destination folders without
    // entries and must not create the legacy folder.
    ASSERT_TRUE(VerifiedMigration::migrateLegacy(legacy(), downloads()).has_value());
    EXPECT_TRUE(entries(history()).isEmpty());
    EXPECT_TRUE(entries(recordings()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(legacy()));
}

TEST_F(MigrationTest, FailsWhenTheDownloadsFoldersCannotBePrepared)
{
    fillLegacy();
    // A plain file where the Tessaloom folder must go blocks creating the destination folders. The
    // error carries ENOTDIR, and no legacy file may have been removed.
    writeFile(downloads() + "/Tessaloom", "a file, not a folder");
    const auto migrated = VerifiedMigration::migrateLegacy(legacy(), downloads());
    ASSERT_FALSE(migrated.has_value());
    EXPECT_EQ(migrated.error().code, ENOTDIR);
    EXPECT_TRUE(QFileInfo::exists(legacy() + '/' + idA + "/original.png"));
}

TEST_F(MigrationTest, IdenticalFilesAtTheDestinationCountAsMigrated)
{
    fillLegacy();
    const auto expected = expectedHistory();
    // A byte-identical copy already at the destination is accepted as done rather than reported as
    // a conflict.
    writeFile(history() + '/' + idA + "/original.png", QByteArray(5000, 'a'));

    ASSERT_TRUE(VerifiedMigration::migrateLegacy(legacy(), downloads()).has_value());
    EXPECT_EQ(fileDigests(history()), expected);
    expectLegacyOnlyHoldsOtherEntries();
}

TEST_F(MigrationTest, ConflictingFileStopsAndKeepsTheSource)
{
    fillLegacy();
    const auto before = fileDigests(legacy() + '/' + idA);
    const QString conflicting = history() + '/' + idA + "/original.png";
    // Same path, different bytes: this is the case that must stop with a migration error of code
    // 1.
    writeFile(conflicting, "different");

    const auto migrated = VerifiedMigration::migrateLegacy(legacy(), downloads());
    ASSERT_FALSE(migrated.has_value());
    EXPECT_EQ(migrated.error().domain, ErrorDomain::migration);
    EXPECT_EQ(migrated.error().code, 1);
    EXPECT_EQ(migrated.error().description,
              "A conflicting file exists at " + conflicting + ". Original data was kept.");
    // The whole idA source folder stays as it was, and the file at the destination is not
    // overwritten.
    EXPECT_EQ(fileDigests(legacy() + '/' + idA), before);
    EXPECT_EQ(readFile(conflicting), "different");
    // Later launches report the same conflict until the user resolves it.
    EXPECT_EQ(VerifiedMigration::migrateLegacy(legacy(), downloads()).error(), migrated.error());
}

TEST_F(MigrationTest, SymbolicLinksAreNeverCopiedOrFollowed)
{
    writeFile(path("outside/precious"), "do not move");
    // Each case places one link at a different depth; `entry` is the legacy entry whose contents
    // must stay unchanged.
    struct Case {
        const char *name;
        QString link;
        QString entry; // the legacy entry that holds the link
    };
    const Case cases[] = {
        {"a UUID entry that is a link", legacy() + '/' + idA, legacy() + '/' + idA},
        {"a link inside a record folder", legacy() + '/' + idB + "/original.png", legacy() + '/' + idB},
        {"a link inside the recordings", legacy() + "/Recordings/link", legacy() + "/Recordings"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are rebuilt for every case, so a case never sees what the previous one moved.
        QDir(legacy()).removeRecursively();
        QDir(downloads()).removeRecursively();
        writeFile(legacy() + '/' + idB + "/record.json", "{}");
        writeFile(legacy() + "/Recordings/a.mp4", "movie");
        // The link points at a folder outside the legacy tree; ::symlink returns 0 on success.
        ASSERT_EQ(::symlink(QFile::encodeName(path("outside")).constData(), QFile::encodeName(c.link).constData()), 0);
        const auto before = fileDigests(c.entry);

        const auto migrated = VerifiedMigration::migrateLegacy(legacy(), downloads());
        ASSERT_FALSE(migrated.has_value());
        EXPECT_EQ(migrated.error().domain, ErrorDomain::file);
        // A link, at any depth, is reported as a file-domain readUnsupportedScheme error.
        EXPECT_EQ(migrated.error().code, int(FileErrorCode::readUnsupportedScheme));
        // Entries listed before the failing one may have moved; the failing one is
        // untouched, and so is whatever the link points at.
        EXPECT_TRUE(QFileInfo(c.link).isSymLink());
        EXPECT_EQ(fileDigests(c.entry), before);
        // The link target's folder still holds only its one file, so nothing was moved through the
        // link.
        EXPECT_EQ(entries(path("outside")), QStringList{"precious"});
    }
}

TEST_F(MigrationTest, FailingEntriesStayAndTheOthersMoveOn)
{
    fillLegacy();
    const auto expectedB = fileDigests(legacy() + '/' + idB);
    const auto expectedRecordings = fileDigests(legacy() + "/Recordings");
    // Two entries that cannot move, whichever order the folder lists them in: one
    // conflicts with the history, the other is a link.
    const QString conflicting = history() + '/' + idA + "/original.png";
    writeFile(conflicting, "different");
    const QString idC = QStringLiteral("5B1E0D2C-3A4F-4E6D-8C7B-9A0F1E2D3C4B");
    writeFile(path("outside/precious"), "do not move");
    const QString link = legacy() + '/' + idC;
    ASSERT_EQ(::symlink(QFile::encodeName(path("outside")).constData(), QFile::encodeName(link).constData()), 0);
    const auto beforeA = fileDigests(legacy() + '/' + idA);

    const auto migrated = VerifiedMigration::migrateLegacy(legacy(), downloads());
    ASSERT_FALSE(migrated.has_value());
    // With several failures the description holds one line per failing entry, joined by newlines.
    // Two failures give two lines, in whichever order the entries were listed.
    const QStringList lines = migrated.error().description.split('\n');
    EXPECT_EQ(lines.size(), 2) << migrated.error().description.toStdString();
    EXPECT_TRUE(lines.contains(VerifiedMigration::conflictError(conflicting).description));
    EXPECT_TRUE(lines.contains(Error::file(FileErrorCode::readUnsupportedScheme, link).description));
    // The first failure is kept as `underlying`; the combined error takes its domain, and its
    // first line is that failure's description.
    ASSERT_TRUE(migrated.error().underlying);
    EXPECT_EQ(migrated.error().domain, migrated.error().underlying->domain);
    EXPECT_EQ(migrated.error().description.section('\n', 0, 0), migrated.error().underlying->description);

    // The failing entries are untouched; everything else moved.
    EXPECT_EQ(fileDigests(legacy() + '/' + idA), beforeA);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(entries(path("outside")), QStringList{"precious"});
    EXPECT_EQ(fileDigests(history() + '/' + idB), expectedB);
    // idB moved completely, so its source folder is gone from the legacy tree.
    EXPECT_FALSE(QFileInfo::exists(legacy() + '/' + idB));
    EXPECT_EQ(fileDigests(recordings()), expectedRecordings);
}

TEST_F(MigrationTest, ResumesAfterAnInterruptedRun)
{
    fillLegacy();
    const auto expected = expectedHistory();
    // A run killed midway: one file already moved into place (its source removed),
    // another copied but not yet moved, its temporary copy left behind.
    writeFile(history() + '/' + idA + "/record.json", "{\"a\":1}");
    QFile::remove(legacy() + '/' + idA + "/record.json");
    // The leftover temporary file must not reach the result: `expected` holds no such name, so it
    // has to be removed.
    writeFile(history() + '/' + idA + "/.migration-11111111-2222-3333-4444-555555555555", "half a cop");

    ASSERT_TRUE(VerifiedMigration::migrateLegacy(legacy(), downloads()).has_value());
    EXPECT_EQ(fileDigests(history()), expected);
    expectLegacyOnlyHoldsOtherEntries();
}

TEST_F(MigrationTest, HiddenCopiesOfKilledRunsAreResumedOrCleared)
{
    // The hidden folder a record is assembled in before it takes its final name in the history.
    const QString buildingA = history() + "/." + idA + ".migrating";
    struct Case {
        const char *name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a copy cut short, one file in", [&] { writeFile(buildingA + "/record.json", "{\"a\":1}"); }},
        {"a copy whose source changed since",
         [&] {
             writeFile(buildingA + "/record.json", "{\"a\":0}");
             writeFile(buildingA + "/original.png", QByteArray(5000, 'a'));
         }},
        {"a copy and a temporary file of it",
         [&] { writeFile(buildingA + "/.migration-11111111-2222-3333-4444-555555555555", "half"); }},
        {"a file where the copy was to be", [&] { writeFile(buildingA, "not a folder"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(legacy()).removeRecursively();
        QDir(downloads()).removeRecursively();
        fillLegacy();
        const auto expected = expectedHistory();
        // `expected` is taken before arranging, so it reflects only the legacy data and never the
        // planted leftovers.
        c.arrange();

        ASSERT_TRUE(VerifiedMigration::migrateLegacy(legacy(), downloads()).has_value());
        EXPECT_EQ(fileDigests(history()), expected);
        // Only the two final record folders may remain; no hidden copy or stray file survives in
        // the history.
        EXPECT_EQ(entries(history()), QStringList({idA, idB}));
        expectLegacyOnlyHoldsOtherEntries();
    }

    // A hidden copy whose legacy record has gone holds nothing needed any more.
    QDir(legacy()).removeRecursively();
    QDir(downloads()).removeRecursively();
    writeFile(buildingA + "/record.json", "{\"a\":1}");
    // A .migrating folder that is not named after a legacy record is left alone, while the one for
    // idA, whose source is gone, is removed.
    writeFile(history() + "/.not-ours.migrating/file", "kept");
    ASSERT_TRUE(VerifiedMigration::migrateLegacy(legacy(), downloads()).has_value());
    EXPECT_EQ(entries(history()), QStringList{".not-ours.migrating"});
}

TEST_F(MigrationTest, AFailedRecordLeavesNeitherAHalfRecordNorAHiddenCopy)
{
    fillLegacy();
    const auto before = fileDigests(legacy() + '/' + idA);
    // Listed after record.json or before it, the pipe stops the copy of idA.
    const QString pipe = legacy() + '/' + idA + "/pipe";
    // A named pipe inside idA makes its copy fail with featureUnsupported, whichever order the
    // folder lists its files in.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);

    const auto migrated = VerifiedMigration::migrateLegacy(legacy(), downloads());
    ASSERT_FALSE(migrated.has_value());
    EXPECT_EQ(migrated.error().code, int(FileErrorCode::featureUnsupported));
    // The history holds only idB: the failed record leaves no partial folder and no hidden copy.
    EXPECT_EQ(entries(history()), QStringList{idB});
    // Reading the pipe would wait forever; the files beside it are what was kept.
    ASSERT_TRUE(QFile::remove(pipe));
    EXPECT_EQ(fileDigests(legacy() + '/' + idA), before);
}

TEST_F(MigrationTest, ReportsProgressAndMovedRecordsAndStopsWhenAsked)
{
    fillLegacy();
    const auto expected = expectedHistory();
    std::vector<std::pair<int, int>> progress;
    QStringList moved, entered;
    std::stop_source stopper;
    VerifiedMigration::MigrationControl control;
    control.stop = stopper.get_token();
    // `done` counts finished entries out of `total` movable ones; it is reported before the first
    // entry and after each move.
    control.progress = [&](int done, int total) { progress.emplace_back(done, total); };
    control.recordMoved = [&](const QString &name) { moved.append(name); };
    // Stopped as the second entry is about to move: the first stays moved, the others
    // stay where they were.
    control.beforeEntry = [&](const QString &name) {
        entered.append(name);
        if (entered.size() == 2)
            stopper.request_stop();
    };
    const auto stopped = VerifiedMigration::migrateLegacy(legacy(), downloads(), control);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().domain, ErrorDomain::migration);
    EXPECT_EQ(stopped.error().code, int(VerifiedMigration::MigrationErrorCode::interrupted));
    ASSERT_EQ(entered.size(), 2);
    // Three movable entries (idA, idB, Recordings): 0 before the first and 1 after it, then the
    // stop ends the run.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}}));
    // Recordings is not a record, so recordMoved fires only when the first entry was a record
    // folder.
    EXPECT_EQ(moved, entered.first() == "Recordings" ? QStringList() : QStringList{entered.first()});
    EXPECT_TRUE(QFileInfo::exists(legacy() + '/' + entered.last()));

    // The next run moves the rest and names every record it put in place.
    progress.clear();
    moved.clear();
    // A default stop_token can never be stopped, so the second run goes to the end.
    control.stop = {};
    control.beforeEntry = {};
    ASSERT_TRUE(VerifiedMigration::migrateLegacy(legacy(), downloads(), control).has_value());
    // Two entries are left, so progress runs 0, 1 and 2 of 2.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_EQ(fileDigests(history()), expected);
    // Adding the first run's entry and dropping Recordings leaves the full set of records moved
    // over both runs.
    moved.append(entered.first());
    moved.removeAll("Recordings");
    moved.sort(Qt::CaseInsensitive);
    EXPECT_EQ(moved, QStringList({idA, idB}));
    expectLegacyOnlyHoldsOtherEntries();
}

TEST_F(MigrationTest, AStopEndsTheCopyOfAHugeFileWithinAChunk)
{
    // 64 MiB of a sparse file: quick to make, and far more than one chunk.
    const QString movie = legacy() + "/Recordings/huge.mp4";
    writeFile(movie, "");
    // truncate extends the empty file to 64 MiB without writing any data, so the file is cheap to
    // make.
    ASSERT_EQ(::truncate(QFile::encodeName(movie).constData(), 64 * 1024 * 1024), 0);
    std::stop_source stopper;
    VerifiedMigration::MigrationControl control;
    control.stop = stopper.get_token();
    std::atomic<bool> copying = false;
    // Stops as soon as the copy has begun: a temporary file appears beside the target.
    std::thread watcher([&] {
        // The watcher polls for at most 20 seconds and gives up earlier once a stop has been
        // requested.
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && !stopper.stop_requested()) {
            for (const QString &name : entries(recordings()))
                if (name.startsWith(".migration-"))
                    copying = true, stopper.request_stop();
        }
    });
    const auto moved = VerifiedMigration::migrateLegacy(legacy(), downloads(), control);
    watcher.join();
    // On a fast machine the copy can finish before the watcher notices the temporary file, and
    // then nothing about stopping can be checked.
    if (!copying)
        GTEST_SKIP() << "the copy ended before it was seen";
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().code, int(VerifiedMigration::MigrationErrorCode::interrupted));
    EXPECT_EQ(QFileInfo(movie).size(), 64 * 1024 * 1024);
    // The stopped copy leaves the source at full size and removes its temporary file, so nothing
    // is left at the destination.
    EXPECT_TRUE(entries(recordings()).isEmpty());
}

TEST_F(MigrationTest, MigrateOfNothingOrOfItselfDoesNothing)
{
    // A missing source is not an error, and the destination is not created.
    EXPECT_TRUE(VerifiedMigration::migrate(path("missing"), path("dest")).has_value());
    EXPECT_FALSE(QFileInfo::exists(path("dest")));
    writeFile(path("same/file"), "x");
    // This path names the same folder through `..` and `.`; migrating a folder onto itself
    // succeeds and leaves its file in place.
    EXPECT_TRUE(VerifiedMigration::migrate(path("same"), path("other/../same/.")).has_value());
    EXPECT_EQ(readFile(path("same/file")), "x");
}

TEST_F(MigrationTest, DigestHashesAllBytesInChunks)
{
    writeFile(path("empty"), {});
    EXPECT_EQ(VerifiedMigration::digest(path("empty")).value().toHex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // More than three chunks, the last one partial.
    QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(large.data()), large.size() / 4);
    writeFile(path("large"), large);
    EXPECT_EQ(VerifiedMigration::digest(path("large")).value(),
              QCryptographicHash::hash(large, QCryptographicHash::Sha256));

    const auto missing = VerifiedMigration::digest(path("missing"));
    ASSERT_FALSE(missing.has_value());
    // A file that cannot be opened reports ENOENT in the error code.
    EXPECT_EQ(missing.error().code, ENOENT);
}

} // namespace
