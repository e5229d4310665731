// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/CaptureStore.h"

#include "annotation/Renderer.h"
#include "record/RecordFile.h"
#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"
#include "storage/VerifiedMigration.h"
#include "base/FileOps.h"
#include "storage/JsonSettings.h"
#include "record/StorageError.h"

#include "StorageTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

const QString exportFailurePrefix =
    QStringLiteral("Screenshot kept in history, but could not save the PNG to your chosen folder: ");

// The expected messages embed strerror() text, decoded with the local 8-bit codec, so comparisons
// match whatever language the C library uses.
QString systemText(int errnum) { return QString::fromLocal8Bit(std::strerror(errnum)); }

// A rectangle mark is given by its two opposite corners; width 4 makes the outline thick enough
// for single pixels to be tested reliably.
Mark rectangle(QPointF from, QPointF to)
{
    Mark mark;
    mark.kind = MarkKind::rectangle;
    mark.points = {from, to};
    mark.width = 4;
    return mark;
}

// Builds a record with only a title and a creation time, which is all that ordering and naming in
// these tests depend on.
CaptureRecord recordAt(double unixSeconds, const QString &title = QStringLiteral("t"))
{
    CaptureRecord record;
    record.title = title;
    record.created = Timestamp::fromUnixSeconds(unixSeconds);
    return record;
}

// Format_RGB32 has no alpha channel, so an image read back from PNG can be compared with it once
// converted to RGB32.
QImage solidImage(int width, int height, QRgb color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Gathers titles in the store's own order, so a single comparison checks both which records are
// listed and their order.
std::vector<QString> titles(const CaptureStore &store)
{
    std::vector<QString> result;
    for (const CaptureRecord &record : store.records())
        result.push_back(record.title);
    return result;
}

// root and downloads are separate folders inside the temporary directory, and the preferences take
// downloads as the folder for exported PNGs.
class CaptureStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString root = dir.path() + "/History";
    QString downloads = dir.path() + "/Downloads";
    AppPreferences preferences{JsonSettings::atPath(dir.path() + "/settings.json"), downloads};

    // A fresh store on every call, so tests that reopen see only what reached the disk and nothing
    // a previous store kept in memory.
    std::unique_ptr<CaptureStore> open() { return std::make_unique<CaptureStore>(root, preferences); }

    // Builds the canonical folder name, so this helper only finds records stored under canonically
    // named folders.
    QString recordFile(const QUuid &id) const { return root + '/' + canonicalUuidText(id) + "/record.json"; }
    // A record that fails to decode fails the test here, and the default record returned lets the
    // rest of the test run on.
    CaptureRecord storedRecord(const QUuid &id) const
    {
        auto record = RecordFile::decode(readFile(recordFile(id)));
        EXPECT_TRUE(record.has_value());
        return record.value_or(CaptureRecord{});
    }
};

TEST_F(CaptureStoreTest, MissingOrEmptyRootGivesAnEmptyReadyStore)
{
    // The first pass opens a root that does not exist and expects the store to create it; the
    // second opens a root that exists but is empty.
    for (bool create : {false, true}) {
        if (create) {
            ASSERT_TRUE(QDir().mkpath(root));
        }
        const auto store = open();
        EXPECT_TRUE(store->storageReady());
        EXPECT_EQ(store->error(), std::nullopt);
        EXPECT_TRUE(store->records().empty());
        EXPECT_TRUE(QFileInfo(root).isDir());
    }
}

TEST_F(CaptureStoreTest, LoadsUuidFoldersNewestFirstAndReportsUnreadableOnes)
{
    // Three records, two of them created at the same moment.
    const CaptureRecord older = recordAt(1000, "older"), tieA = recordAt(2000, "tieA"), tieB = recordAt(2000, "tieB");
    for (const CaptureRecord &record : {older, tieA, tieB})
        writeRecordFolder(root, record.idText(), record);
    // The folder name may be lower case.
    const CaptureRecord lower = recordAt(500, "lower");
    writeRecordFolder(root, lower.idText().toLower(), lower);
    // Entries that are not records: a folder with another name, a file named by a
    // UUID, a link named by a UUID (not followed, but reported).
    writeRecordFolder(root, "Not a UUID", recordAt(3000, "foreign"));
    writeFile(root + '/' + QUuid::createUuid().toString(QUuid::WithoutBraces), "{}");
    writeRecordFolder(dir.path() + "/elsewhere", "record", recordAt(4000, "linked"));
    const QString link = root + '/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(dir.path() + "/elsewhere/record").constData(), QFile::encodeName(link).constData()),
        0);
    // A record folder without its record.
    const QString broken = canonicalUuidText(QUuid::createUuid());
    ASSERT_TRUE(QDir().mkpath(root + '/' + broken));

    // Unreadable entries still leave the store ready; they are collected as problems rather than
    // stopping the load.
    const auto store = open();
    EXPECT_TRUE(store->storageReady());
    // Ties keep the order in which the folders are listed.
    const QStringList listed = FileOps::list(root).value();
    const bool aFirst = listed.indexOf(tieA.idText()) < listed.indexOf(tieB.idText());
    // Newest first: the two records at 2000 come first, then older at 1000, then the lower-case
    // folder at 500; the foreign folder and the linked folder are not listed.
    const std::vector<QString> expected = aFirst ? std::vector<QString>{"tieA", "tieB", "older", "lower"}
                                                 : std::vector<QString>{"tieB", "tieA", "older", "lower"};
    EXPECT_EQ(titles(*store), expected);
    ASSERT_TRUE(store->error().has_value());
    // Each problem reads as the common prefix, then the path, then ": " and the system text for
    // the errno.
    const QString missing =
        "Some capture history could not be loaded: " + root + '/' + broken + "/record.json: " + systemText(ENOENT);
    // Only two problems are expected: the folder without a record and the symlink; the folder with
    // a non-UUID name and the file named by a UUID are passed over without a report.
    ASSERT_EQ(store->problems().size(), 2u);
    // Problems are reported in listing order, so their index follows where the broken folder and
    // the link fall in the listing.
    const bool missingFirst = listed.indexOf(broken) < listed.indexOf(QFileInfo(link).fileName());
    const Error &unreadable = store->problems()[missingFirst ? 0 : 1];
    const Error &linked = store->problems()[missingFirst ? 1 : 0];
    EXPECT_EQ(unreadable.description, missing);
    EXPECT_EQ(unreadable.code, int(StorageError::recordUnreadable));
    // The ENOENT from opening the file is kept as the underlying cause beneath the storage-level
    // code.
    ASSERT_TRUE(unreadable.underlying);
    EXPECT_EQ(unreadable.underlying->code, ENOENT);
    EXPECT_TRUE(
        linked.description.startsWith("Some capture history could not be loaded: " + link + " is a symbolic link"))
        << linked.description.toStdString();
    EXPECT_EQ(linked.code, int(StorageError::recordUnreadable));
    EXPECT_TRUE(store->error()->contains(missing));
}

TEST_F(CaptureStoreTest, RootThatCannotBeCreatedLeavesTheStoreNotReady)
{
    // A file where the root should be makes creating the root fail with ENOTDIR, and the store
    // records that as its error.
    writeFile(root, "a file where the history should be");
    const auto store = open();
    EXPECT_FALSE(store->storageReady());
    EXPECT_EQ(store->error(), root + ": " + systemText(ENOTDIR));

    // While the store is not ready, add() refuses in the storage domain with code 1 and reuses the
    // store's error text.
    auto added = store->add(solidImage(4, 4, 0xff00ff00));
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().domain, ErrorDomain::storage);
    EXPECT_EQ(added.error().code, 1);
    EXPECT_EQ(added.error().description, store->error());

    // Once the window dismissed the error, the general text stands in for it.
    store->setError(std::nullopt);
    // Once the error is cleared, add() still refuses, now with a general message instead of the
    // dismissed one.
    added = store->add(solidImage(4, 4, 0xff00ff00));
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().description,
              "Downloads storage could not be initialized. Restart Tessaloom after resolving the storage error.");
    // A refused add must not write an export into the downloads folder either.
    EXPECT_TRUE(entries(downloads).isEmpty());
}

TEST_F(CaptureStoreTest, AddWritesOriginalRecordAndExport)
{
    const auto store = open();
    int changes = 0;
    // Counts recordsChanged to show that one add sends exactly one whole-list notification.
    QObject::connect(store.get(), &CaptureStore::recordsChanged, [&] { ++changes; });
    const QImage image = noiseImage(40, 30, 1);
    // Taken before add() so that the creation time can be shown to be stamped during the add.
    const double before = Timestamp::now().unixSeconds();

    const auto added = store->add(image);
    ASSERT_TRUE(added.has_value()) << added.error().description.toStdString();
    EXPECT_TRUE(added->title.startsWith("Screenshot "));
    EXPECT_GE(added->created.unixSeconds(), before);
    EXPECT_TRUE(added->marks.empty());
    EXPECT_EQ(added->crop, std::nullopt);
    // The export path stored in the record is exactly the one the preferences compute for it.
    EXPECT_EQ(added->savedImagePath, preferences.destination(*added));
    EXPECT_EQ(store->records().front().id, added->id);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(store->error(), std::nullopt);

    const QString folder = root + '/' + added->idText();
    // The record folder holds only the original and the record file, and no temporary file is left
    // behind.
    EXPECT_EQ(entries(folder), QStringList({"original.png", "record.json"}));
    // Compared in one format, since the PNG read back may load in a different format from the one
    // the image was made in.
    EXPECT_EQ(QImage(folder + "/original.png").convertToFormat(QImage::Format_ARGB32), image);
    EXPECT_EQ(storedRecord(added->id).savedImagePath, added->savedImagePath);
    // The export is the same PNG, written once more.
    EXPECT_EQ(readFile(*added->savedImagePath), readFile(folder + "/original.png"));
}

TEST_F(CaptureStoreTest, AddThatCannotMakeItsFoldersLeavesNothingBehind)
{
    struct Case {
        const char *name;
        QString blocked; // where a file stands in place of a folder
    };
    const Case cases[] = {
        {"screenshot folder", downloads},
        {"history root", root},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty temporary directory, so the previous case's store and
        // files cannot affect it.
        QDir(dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        const auto store = open();
        ASSERT_TRUE(store->storageReady());
        // The folder is replaced by a file only after the store has opened ready, so it is add()
        // itself that runs into it.
        QDir(c.blocked).removeRecursively();
        writeFile(c.blocked, "in the way");

        const auto added = store->add(solidImage(8, 8, 0xffffffff));
        ASSERT_FALSE(added.has_value());
        EXPECT_EQ(added.error().domain, ErrorDomain::posix);
        EXPECT_EQ(added.error().code, ENOTDIR);
        EXPECT_TRUE(store->records().empty());
        EXPECT_EQ(store->error(), std::nullopt);
        // Any of the folders that still exist must be empty: a failed add leaves neither a
        // half-built record nor an export.
        for (const QString &folder : {root, downloads}) {
            if (QFileInfo(folder).isDir()) {
                EXPECT_TRUE(entries(folder).isEmpty()) << folder.toStdString();
            }
        }
    }
}

TEST_F(CaptureStoreTest, SaveRewritesTheRecordAndItsExportInPlace)
{
    const auto store = open();
    const CaptureRecord first = store->add(solidImage(60, 40, 0xffffffff)).value();
    const CaptureRecord second = store->add(solidImage(60, 40, 0xffffffff)).value();
    // Records are newest first, so the first add is at index 1.
    ASSERT_EQ(store->records()[1].id, first.id);

    CaptureRecord edited = first;
    edited.title = "renamed";
    edited.marks = {rectangle({10, 10}, {50, 30})};
    ASSERT_TRUE(store->save(edited).has_value());
    // Saving an edit does not move a record: the later add stays in front.
    EXPECT_EQ(store->records()[0].id, second.id);
    EXPECT_EQ(store->records()[1].title, "renamed");
    EXPECT_EQ(storedRecord(first.id).marks, edited.marks);
    QImage exported(*first.savedImagePath);
    ASSERT_EQ(exported.size(), QSize(60, 40));
    // The rectangle runs from (10,10) to (50,30), so x=10 lies on its left edge; with width 4 that
    // pixel is drawn, while (30,20) in the middle stays white because the shape is not filled.
    EXPECT_NE(exported.pixel(10, 20), qRgb(255, 255, 255)); // on the outline
    EXPECT_EQ(exported.pixel(30, 20), qRgb(255, 255, 255)); // inside it

    // A crop of 20 by 10 starting at (5,5) makes the export exactly 20 by 10 pixels.
    edited.crop = QRectF(5, 5, 20, 10);
    ASSERT_TRUE(store->save(edited).has_value());
    EXPECT_EQ(QImage(*first.savedImagePath).size(), QSize(20, 10));

    // Without an export path only the record changes.
    const QByteArray exportBefore = readFile(*first.savedImagePath);
    // With no export path the record is saved with none stored, and the file at the old path stays
    // byte for byte as it was.
    edited.savedImagePath.reset();
    edited.marks.clear();
    ASSERT_TRUE(store->save(edited).has_value());
    EXPECT_EQ(readFile(*first.savedImagePath), exportBefore);
    EXPECT_EQ(storedRecord(first.id).savedImagePath, std::nullopt);
}

TEST_F(CaptureStoreTest, SaveOfAnUnlistedRecordWritesOnlyWhereItsFolderExists)
{
    const auto store = open();
    const CaptureRecord listed = store->add(solidImage(8, 8, 0xffffffff)).value();

    CaptureRecord unlisted = recordAt(10, "unlisted");
    // A folder written by hand exists on disk but not in the store's list, so save() writes into
    // it and the title on disk changes.
    writeRecordFolder(root, unlisted.idText(), recordAt(10, "before"));
    ASSERT_TRUE(store->save(unlisted).has_value());
    EXPECT_EQ(storedRecord(unlisted.id).title, "unlisted");

    const CaptureRecord homeless = recordAt(10, "homeless");
    // A record with neither a folder nor a list entry fails with ENOENT, and save() does not
    // create a folder for it.
    const auto saved = store->save(homeless);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, ENOENT);
    EXPECT_FALSE(QFileInfo::exists(root + '/' + homeless.idText()));

    // Neither save adds to the list: only the record created through add() is there.
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_EQ(store->records().front().id, listed.id);
}

TEST_F(CaptureStoreTest, SaveReportsEachFailureAtItsStep)
{
    const auto store = open();
    const CaptureRecord added = store->add(solidImage(20, 20, 0xffffffff)).value();

    // A number JSON cannot hold: nothing changes.
    CaptureRecord unencodable = added;
    // A NaN coordinate cannot be encoded as JSON, so the save stops before writing; the file on
    // disk and the record in memory both stay unchanged.
    unencodable.marks = {rectangle({0, 0}, {qQNaN(), 5})};
    const QByteArray recordBefore = readFile(recordFile(added.id));
    EXPECT_FALSE(store->save(unencodable).has_value());
    EXPECT_EQ(readFile(recordFile(added.id)), recordBefore);
    EXPECT_TRUE(store->records().front().marks.empty());

    // An export path below a file: the record is saved, the export is reported.
    CaptureRecord blocked = added;
    writeFile(dir.path() + "/file", "x");
    blocked.savedImagePath = dir.path() + "/file/export.png";
    blocked.title = "blocked";
    auto saved = store->save(blocked);
    ASSERT_FALSE(saved.has_value());
    // An export failure after the record was saved is reported in the app domain, code 1, with the
    // path and the system text.
    EXPECT_EQ(saved.error().domain, ErrorDomain::app);
    EXPECT_EQ(saved.error().code, 1);
    EXPECT_EQ(saved.error().description, "Edits are saved in history, but the PNG could not be updated at "
                                             + *blocked.savedImagePath + ": " + systemText(ENOTDIR));
    EXPECT_EQ(storedRecord(added.id).title, "blocked");
    EXPECT_EQ(store->records().front().title, "blocked");

    // No original to flatten (a fresh store has nothing cached).
    QFile::remove(root + '/' + added.idText() + "/original.png");
    const auto reopened = open();
    CaptureRecord withoutOriginal = added;
    withoutOriginal.title = "no original";
    saved = reopened->save(withoutOriginal);
    ASSERT_FALSE(saved.has_value());
    // Rendering without an original fails in the file domain with writeUnknown, yet the record was
    // written before that step.
    EXPECT_EQ(saved.error().domain, ErrorDomain::file);
    EXPECT_EQ(saved.error().code, int(FileErrorCode::writeUnknown));
    EXPECT_EQ(storedRecord(added.id).title, "no original");
}

TEST_F(CaptureStoreTest, RemoveDeletesOnlyTheRecordFolder)
{
    const auto store = open();
    const CaptureRecord kept = store->add(solidImage(8, 8, 0xffffffff)).value();
    const CaptureRecord removed = store->add(solidImage(8, 8, 0xffffffff)).value();

    // Removing a record deletes its history folder, but the exported PNG in downloads stays.
    ASSERT_TRUE(store->remove(removed.id).has_value());
    EXPECT_FALSE(QFileInfo::exists(root + '/' + removed.idText()));
    EXPECT_TRUE(QFileInfo::exists(*removed.savedImagePath));
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_EQ(store->records().front().id, kept.id);

    // Removing again fails with ENOENT and leaves the list as it is.
    const auto again = store->remove(removed.id);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, ENOENT);
    EXPECT_EQ(store->records().size(), 1u);

    // A link in place of a record folder goes, but what it points at stays.
    writeFile(dir.path() + "/precious/file", "keep");
    const QUuid linked = QUuid::createUuid();
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + "/precious").constData(),
                        QFile::encodeName(root + '/' + canonicalUuidText(linked)).constData()),
              0);
    // A symlink named by a UUID is removed as a link, without following it, so the folder it
    // points at and its file survive.
    ASSERT_TRUE(store->remove(linked).has_value());
    EXPECT_FALSE(QFileInfo(root + '/' + canonicalUuidText(linked)).isSymLink());
    EXPECT_EQ(readFile(dir.path() + "/precious/file"), "keep");
}

TEST_F(CaptureStoreTest, TellsAboutOneRecordAtATime)
{
    const auto store = open();
    // Each entry logs the kind of notice, the id and the index reported, so one comparison checks
    // the exact sequence.
    std::vector<std::tuple<QString, QUuid, int>> told;
    int wholeList = 0;
    QObject::connect(store.get(), &CaptureStore::recordAdded,
                     [&](QUuid id, int i) { told.emplace_back("added", id, i); });
    QObject::connect(store.get(), &CaptureStore::recordChanged,
                     [&](QUuid id, int i) { told.emplace_back("changed", id, i); });
    QObject::connect(store.get(), &CaptureStore::recordRemoved,
                     [&](QUuid id, int i) { told.emplace_back("removed", id, i); });
    QObject::connect(store.get(), &CaptureStore::recordsChanged, [&] { ++wholeList; });

    // New records go in front, so both adds report index 0; the second pushes the first down to
    // index 1.
    const CaptureRecord first = store->add(solidImage(8, 8, 0xffffffff)).value();
    const CaptureRecord second = store->add(solidImage(8, 8, 0xffffffff)).value();
    CaptureRecord renamed = first;
    renamed.title = "renamed";
    ASSERT_TRUE(store->save(renamed).has_value());
    ASSERT_TRUE(store->remove(second.id).has_value());
    // A record that is not listed changes no card.
    const CaptureRecord unlisted = recordAt(5);
    writeRecordFolder(root, unlisted.idText(), unlisted);
    ASSERT_TRUE(store->save(unlisted).has_value());

    // Saving the first record reports index 1, where it now sits; removing the second reports
    // index 0; saving the unlisted record reports nothing.
    const std::vector<std::tuple<QString, QUuid, int>> expected = {
        {"added", first.id, 0}, {"added", second.id, 0}, {"changed", first.id, 1}, {"removed", second.id, 0}};
    EXPECT_EQ(told, expected);
    // Four whole-list notices, one each for the two adds, the save and the remove; the save of the
    // unlisted record sends none.
    EXPECT_EQ(wholeList, 4);
    EXPECT_EQ(store->indexOf(first.id), 0);
    EXPECT_EQ(store->indexOf(second.id), std::nullopt);
}

TEST_F(CaptureStoreTest, HandsOutTheOriginalImage)
{
    const QImage image = noiseImage(30, 20, 7);
    // The store used for the add is destroyed at once, so the next store has to decode the
    // original from disk.
    const CaptureRecord added = open()->add(image).value();

    const auto store = open();
    const auto original = store->original(added.id);
    ASSERT_TRUE(original.has_value()) << original.error().description.toStdString();
    EXPECT_EQ(original->convertToFormat(QImage::Format_ARGB32), image);
    // Decoded once: the editor asks again after every gesture.
    ASSERT_TRUE(QFile::remove(root + '/' + added.idText() + "/original.png"));
    // The second request succeeds although the file is gone, which shows the first decoded image
    // is kept in memory.
    EXPECT_TRUE(store->original(added.id).has_value());

    const auto missing = store->original(QUuid::createUuid());
    ASSERT_FALSE(missing.has_value());
    // An id with no record fails in the storage domain with originalUnreadable.
    EXPECT_EQ(missing.error().domain, ErrorDomain::storage);
    EXPECT_EQ(missing.error().code, int(StorageError::originalUnreadable));
}

TEST_F(CaptureStoreTest, LowerCaseFoldersKeepBeingWrittenWhereTheyAre)
{
    CaptureRecord record = recordAt(1000, "lower");
    record.savedImagePath = downloads + "/lower.png";
    const QString folder = root + '/' + record.idText().toLower();
    writeRecordFolder(root, record.idText().toLower(), record, solidImage(20, 20, 0xffffffff));
    ASSERT_TRUE(QDir().mkpath(downloads));

    const auto store = open();
    ASSERT_EQ(titles(*store), std::vector<QString>{"lower"});
    // Everyone who reads the record's files asks the store where they are.
    EXPECT_EQ(store->originalPath(record.id), folder + "/original.png");
    EXPECT_EQ(store->recordPath(record.id), folder + "/record.json");
    const QUuid other = QUuid::createUuid();
    EXPECT_EQ(store->originalPath(other), root + '/' + canonicalUuidText(other) + "/original.png");
    record.title = "edited";
    record.marks = {rectangle({2, 2}, {15, 15})};
    const auto saved = store->save(record);
    ASSERT_TRUE(saved.has_value()) << saved.error().description.toStdString();
    EXPECT_EQ(RecordFile::decode(readFile(folder + "/record.json"))->title, "edited");
    // The rectangle's left edge lies at x=2, so (2,8) is drawn on top of the white image.
    EXPECT_NE(QImage(*record.savedImagePath).pixel(2, 8), qRgb(255, 255, 255));
    // The save wrote into the lower-case folder and did not create a canonically named folder
    // beside it.
    EXPECT_EQ(entries(root), QStringList{record.idText().toLower()});

    ASSERT_TRUE(store->remove(record.id).has_value());
    EXPECT_TRUE(entries(root).isEmpty());
    EXPECT_TRUE(store->records().empty());
}

TEST_F(CaptureStoreTest, TwoFoldersOfOneIdAreListedOnceAndRemovedOneByOne)
{
    CaptureRecord record = recordAt(1000, "upper");
    writeRecordFolder(root, record.idText(), record);
    record.title = "lower";
    writeRecordFolder(root, record.idText().toLower(), record);
    // A UUID followed by an extra "x" is not a record name, so this folder is neither listed nor
    // reported.
    writeRecordFolder(root, canonicalUuidText(QUuid::createUuid()) + "x", recordAt(1, "not a record"));
    const CaptureRecord other = recordAt(2000, "other");
    writeRecordFolder(root, other.idText(), other);

    const auto store = open();
    EXPECT_TRUE(store->storageReady());
    // The canonically named folder is the one listed; the other is named in the error.
    EXPECT_EQ(titles(*store), (std::vector<QString>{"other", "upper"}));
    ASSERT_EQ(store->problems().size(), 1u);
    EXPECT_EQ(store->problems()[0].code, int(StorageError::recordDuplicated));
    EXPECT_TRUE(store->error()->contains(root + '/' + record.idText().toLower())) << store->error()->toStdString();

    // Removing the listed one brings the other forward, as the disk now shows it.
    ASSERT_TRUE(store->remove(record.id).has_value());
    // After the first remove, the list shows the lower-case copy, which now holds that id alone on
    // disk.
    EXPECT_EQ(titles(*store), (std::vector<QString>{"other", "lower"}));
    EXPECT_FALSE(QFileInfo::exists(root + '/' + record.idText()));
    ASSERT_TRUE(store->remove(record.id).has_value());
    EXPECT_EQ(titles(*store), std::vector<QString>{"other"});
    EXPECT_FALSE(QFileInfo::exists(root + '/' + record.idText().toLower()));
}

TEST_F(CaptureStoreTest, OpeningRemovesTemporaryFilesOfInterruptedWritesOnly)
{
    std::unique_ptr<CaptureStore> store = open();
    auto added = store->add(solidImage(20, 10, qRgb(1, 2, 3)));
    ASSERT_TRUE(added.has_value());
    // Resetting closes the store, so that opening again runs the startup cleanup over what was
    // written in between.
    store.reset();

    // What a write killed before its rename leaves behind, beside files that only look alike.
    const QString folder = root + '/' + added->idText();
    // Leftovers end in an upper-case UUID; a lower-case UUID below marks a file that only looks
    // alike.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QStringList leftovers = {folder + "/.record.json.tmp-" + uuid,
                                   downloads + "/.Screenshot-1-ABCDEF12.png.tmp-" + uuid};
    const QStringList kept = {folder + "/.record.json.tmp-notes", downloads + "/record.json.tmp-" + uuid,
                              downloads + "/.holiday.png.tmp-" + uuid.toLower()};
    for (const QString &path : leftovers + kept)
        writeFile(path, "partial");
    // A record folder that add() was building, or remove() taking apart, when killed;
    // beside hidden folders that are not ours.
    const QString building = root + "/." + canonicalUuidText(QUuid::createUuid()) + ".tmp-" + uuid;
    writeFile(building + "/original.png", "partial");
    // Hidden folders that do not match that form, even one built on a record's id, are left in
    // place.
    const QStringList keptFolders = {root + "/.hidden", root + "/." + added->idText() + ".tmp-notes"};
    for (const QString &path : keptFolders)
        writeFile(path + "/file", "kept");

    store = open();
    for (const QString &path : leftovers)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString &path : kept + keptFolders)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(building));
    // Cleanup removes nothing of the finished record and raises no error.
    EXPECT_EQ(store->records().size(), 1u);
    EXPECT_EQ(store->error(), std::nullopt);
}

// The date in the locale's medium style and the time in its short style, joined as the
// locale joins them; English keeps the plain space it always had.
TEST_F(CaptureStoreTest, ScreenshotTitleUsesTheLocalesMediumDateAndShortTime)
{
    const QDateTime when(QDate(2026, 12, 16), QTime(23, 18));
    const std::pair<QLocale, QString> cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), u"Screenshot Dec 16, 2026 11:18 PM"_qs},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), u"Screenshot 16 Dec 2026 23:18"_qs},
        {QLocale(QLocale::German, QLocale::Germany), u"Screenshot 16.12.2026, 23:18"_qs},
        {QLocale(QLocale::French, QLocale::France), u"Screenshot 16 d\u00E9c. 2026, 23:18"_qs},
        {QLocale(QLocale::Japanese, QLocale::Japan), u"Screenshot 2026/12/16 23:18"_qs},
        {QLocale(QLocale::Spanish, QLocale::Spain), u"Screenshot 16 dic 2026, 23:18"_qs},
        {QLocale(QLocale::Dutch, QLocale::Netherlands), u"Screenshot 16 dec 2026 23:18"_qs},
        // Arabic digits and comma, with the marks that keep the date's order.
        {QLocale(QLocale::Arabic, QLocale::Egypt),
         u"Screenshot \u0661\u0666\u200F/\u0661\u0662\u200F/\u0662\u0660\u0662\u0666\u060C "
         u"\u0661\u0661:\u0661\u0668 \u0645"_qs},
        // No seconds in the C locale's time.
        {QLocale::c(), u"Screenshot Dec 16, 2026 23:18"_qs},
    };
    // The default locale is saved so that it can be restored and other tests are not affected.
    const QLocale saved;
    for (const auto &[locale, expected] : cases) {
        QLocale::setDefault(locale);
        EXPECT_EQ(CaptureStore::screenshotTitle(when), expected) << locale.name().toStdString();
    }
    // The time is the wall clock of the zone the moment is given in.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The time shown is the wall-clock time in the given offset, 01:05, not converted to the local
    // zone or to UTC.
    EXPECT_EQ(CaptureStore::screenshotTitle(QDateTime(QDate(2026, 12, 16), QTime(1, 5), Qt::OffsetFromUTC, -5 * 3600)),
              u"Screenshot 16.12.2026, 01:05"_qs);
    EXPECT_EQ(CaptureStore::screenshotTitle(QDateTime(QDate(2026, 12, 16), QTime(1, 5), Qt::UTC)),
              u"Screenshot 16.12.2026, 01:05"_qs);

    // The user's own locale dates by the time category: English messages, German dates.
    QLocale::setDefault(QLocale::system());
    // LC_ALL is unset so that it cannot override LC_TIME, which asks for German dates while LANG
    // stays English.
    const struct {
        const char *variable;
        QByteArray value;
    } environment[] = {{"LC_ALL", {}}, {"LC_TIME", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}};
    // The previous values are stored so the environment can be restored, unsetting the variables
    // that had not been set.
    std::vector<std::pair<const char *, std::optional<QByteArray>>> before;
    for (const auto &[variable, value] : environment) {
        before.emplace_back(variable,
                            qEnvironmentVariableIsSet(variable) ? std::optional(qgetenv(variable)) : std::nullopt);
        // An empty value means the variable is unset instead of set to an empty string.
        value.isEmpty() ? qunsetenv(variable) : qputenv(variable, value);
    }
    // With the default set to QLocale::system(), the date follows LC_TIME and comes out in German
    // form.
    EXPECT_EQ(CaptureStore::screenshotTitle(when), u"Screenshot 16.12.2026, 23:18"_qs);
    for (const auto &[variable, value] : before)
        value ? qputenv(variable, *value) : qunsetenv(variable);
    QLocale::setDefault(saved);
}

// The default root lies in Downloads; these tests give the process a home of its own.
class DefaultRootTest : public CaptureStoreTest {
protected:
    ScopedHome home{dir.path()};
    // Exports go to the standard downloads folder, which lies beneath the temporary home.
    AppPreferences defaultPreferences{JsonSettings::atPath(dir.path() + "/settings.json"),
                                      CapturePaths::downloadsFolder()};

    // A store of the default root, once the move of the legacy data has ended.
    std::unique_ptr<CaptureStore> openDefault()
    {
        // A nullopt root selects the default history root, and the wait lets tests check only the
        // state after the legacy move.
        auto store = std::make_unique<CaptureStore>(std::nullopt, defaultPreferences);
        store->waitForMigration();
        return store;
    }
};

// Runs the event loop until `done` holds, for at most `seconds`.
bool waitUntil(const std::function<bool()> &done, int seconds = 20)
{
    // Events are processed in slices of at most 50 ms, so queued signals from worker threads are
    // delivered while the condition is polled.
    const QDeadlineTimer deadline(std::chrono::seconds{seconds});
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Checks once more after the loop, so a condition that became true at the deadline still
    // counts as success.
    return done();
}

// A gate the migration waits at before each legacy entry, until the test opens it.
class EntryGate {
public:
    // Runs on the migration's thread: it records the name, wakes any waiter, then blocks until
    // open() is called.
    void operator()(const QString &name)
    {
        std::unique_lock lock(mutex_);
        reached_.append(name);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Once open, the gate stays open, releasing the waiting call and every later one.
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns false if fewer than count entries have arrived within 20 seconds.
    bool waitUntilReached(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return reached_.size() >= count; });
    }

private:
    // The mutex guards both reached_ and open_, and the one condition variable signals a change to
    // either.
    std::mutex mutex_;
    std::condition_variable changed_;
    QStringList reached_;
    bool open_ = false;
};

TEST_F(DefaultRootTest, StartsWithTheHistoryAtOnceAndListsMovedRecordsAsTheyArrive)
{
    const QImage image = solidImage(16, 16, 0xff336699);
    const CaptureRecord present = recordAt(2000, "present");
    writeRecordFolder(CapturePaths::historyRoot(), present.idText(), present, image);
    const CaptureRecord older = recordAt(1000, "older"), newer = recordAt(3000, "newer");
    for (const CaptureRecord &record : {older, newer})
        writeRecordFolder(CapturePaths::legacyFolder(), record.idText(), record, image);

    EntryGate gate;
    // The per-entry callback passes each legacy entry's name through the gate and ignores the stop
    // token.
    CaptureStore store(CaptureStore::LegacyMigration{CapturePaths::legacyFolder(), CapturePaths::downloadsFolder(),
                                                     [&](const QString &name, const std::stop_token &) { gate(name); }},
                       defaultPreferences);
    // The guard opens the gate however the test exits, so the worker is never left blocked when
    // the store is destroyed.
    const auto letGo = qScopeGuard([&] { gate.open(); });
    // Construction returned while the move is held: the history in Downloads is listed
    // and usable, and the progress says what is coming.
    ASSERT_TRUE(gate.waitUntilReached(1));
    EXPECT_TRUE(store.storageReady());
    EXPECT_TRUE(store.migrating());
    EXPECT_EQ(titles(store), (std::vector<QString>{"present"}));
    // Progress arrives asynchronously, so the test waits for it; the total is 2, one for each
    // legacy record.
    ASSERT_TRUE(waitUntil([&] { return store.migrationProgress().has_value(); }));
    EXPECT_EQ(store.migrationProgress()->done, 0);
    EXPECT_EQ(store.migrationProgress()->total, 2);
    // A capture taken while the move is held must still succeed.
    const auto added = store.add(image);
    ASSERT_TRUE(added.has_value()) << added.error().description.toStdString();

    std::vector<int> arrivals;
    QObject::connect(&store, &CaptureStore::recordAdded, [&](const QUuid &, int index) { arrivals.push_back(index); });
    bool finished = false;
    QObject::connect(&store, &CaptureStore::migrationFinished, [&] { finished = true; });
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(store.migrating());
    EXPECT_EQ(store.migrationProgress(), std::nullopt);
    EXPECT_EQ(store.error(), std::nullopt);
    // Each of the two moved records arrives with its own recordAdded.
    EXPECT_EQ(arrivals.size(), 2u);
    // The capture just taken is newest, then newer at 3000, present at 2000, and older at 1000.
    EXPECT_EQ(titles(store), (std::vector<QString>{added->title, "newer", "present", "older"}));
    // The moved records are exported like the others once they are in.
    store.waitForExports();
    for (const CaptureRecord &record : {older, newer})
        EXPECT_EQ(QImage(*defaultPreferences.destination(record)).convertToFormat(QImage::Format_RGB32), image);
    EXPECT_FALSE(QFileInfo::exists(CapturePaths::legacyFolder() + '/' + older.idText()));
}

TEST_F(DefaultRootTest, DestroyingTheStoreMidwayKeepsEveryByteForTheNextStart)
{
    const QImage image = solidImage(16, 16, 0xff336699);
    const CaptureRecord legacyRecord = recordAt(1000, "legacy");
    writeRecordFolder(CapturePaths::legacyFolder(), legacyRecord.idText(), legacyRecord, image);
    // A big recording, so that the worker is still copying when the store goes.
    const QString movie = CapturePaths::legacyFolder() + "/Recordings/big.mp4";
    // 48 MiB of data keeps the worker copying long enough for the store to be destroyed during the
    // copy.
    writeFile(movie, QByteArray(48 * 1024 * 1024, 'm'));
    // Digests taken before the move are the reference that every moved file is checked against.
    const auto expected = fileDigests(CapturePaths::legacyFolder());

    {
        EntryGate gate;
        // The store lives only for this block, so its destructor runs while the worker is still
        // held or copying.
        CaptureStore store(
            CaptureStore::LegacyMigration{CapturePaths::legacyFolder(), CapturePaths::downloadsFolder(),
                                          [&](const QString &name, const std::stop_token &) { gate(name); }},
            defaultPreferences);
        const auto letGo = qScopeGuard([&] { gate.open(); });
        ASSERT_TRUE(gate.waitUntilReached(1));
    } // destroyed at once, whatever the worker was doing

    // Whatever the stop left, the next start finishes the move without losing a byte.
    const auto store = openDefault();
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_EQ(titles(*store), (std::vector<QString>{"legacy"}));
    // Every file arrived as it was, but for the record files, which now name their
    // exports in Downloads.
    std::map<QString, QByteArray> moved, wanted;
    for (const auto &[path, digest] : fileDigests(CapturePaths::historyRoot()))
        if (!path.endsWith("/record.json"))
            moved[path] = digest;
    for (const auto &[path, digest] : fileDigests(CapturePaths::recordingsFolder()))
        moved["Recordings/" + path] = digest;
    for (const auto &[path, digest] : expected)
        if (!path.endsWith("/record.json"))
            wanted[path] = digest;
    EXPECT_EQ(moved, wanted);
    // After the second start the history holds only the one record folder, with nothing temporary
    // beside it, and the legacy folder is empty.
    EXPECT_EQ(entries(CapturePaths::historyRoot()), QStringList{legacyRecord.idText()});
    EXPECT_TRUE(entries(CapturePaths::legacyFolder()).isEmpty());
}

TEST_F(DefaultRootTest, MigratesLegacyHistoryAndReconcilesExports)
{
    const QImage image = solidImage(16, 16, 0xff336699);
    // A record left in the legacy folder, never exported.
    const CaptureRecord legacy = recordAt(1000, "legacy");
    writeRecordFolder(CapturePaths::legacyFolder(), legacy.idText(), legacy, image);
    // One whose export was deleted, and one recorded at a path elsewhere.
    const CaptureRecord deleted = recordAt(2000, "deleted");
    CaptureRecord moved = recordAt(3000, "moved");
    // This export path lies outside downloads; after opening, the record must name the default
    // destination instead.
    moved.savedImagePath = dir.path() + "/elsewhere.png";
    for (const CaptureRecord &record : {deleted, moved})
        writeRecordFolder(CapturePaths::historyRoot(), record.idText(), record, image);

    const auto store = openDefault();
    store->waitForExports();
    EXPECT_TRUE(store->storageReady());
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_EQ(store->root(), CapturePaths::historyRoot());
    EXPECT_EQ(titles(*store), (std::vector<QString>{"moved", "deleted", "legacy"}));
    EXPECT_FALSE(QFileInfo::exists(CapturePaths::legacyFolder() + '/' + legacy.idText()));
    // Every record, both in memory and in its record file on disk, names the default destination,
    // and the file there holds the image.
    for (const CaptureRecord &record : store->records()) {
        const std::optional<QString> target = defaultPreferences.destination(record);
        EXPECT_EQ(record.savedImagePath, target);
        EXPECT_EQ(RecordFile::decode(readFile(CapturePaths::historyRoot() + '/' + record.idText() + "/record.json"))
                      ->savedImagePath,
                  target);
        EXPECT_EQ(QImage(*target).convertToFormat(QImage::Format_RGB32), image);
    }
    // Nothing is created at the old path outside downloads.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/elsewhere.png"));
    EXPECT_TRUE(QFileInfo(CapturePaths::recordingsFolder()).isDir());

    // A deleted export comes back on the next start.
    const QString target = *store->records().front().savedImagePath;
    ASSERT_TRUE(QFile::remove(target));
    const auto reopened = openDefault();
    EXPECT_TRUE(reopened->storageReady());
    reopened->waitForExports();
    EXPECT_TRUE(QFileInfo::exists(target));
}

TEST_F(DefaultRootTest, OneOddRecordOrLegacyEntryNeverBlocksTheOthersOrNewCaptures)
{
    const QImage image = solidImage(8, 8, 0xff000000);
    const QString history = CapturePaths::historyRoot();
    const QString legacy = CapturePaths::legacyFolder();
    const CaptureRecord good = recordAt(1000, "good");
    const CaptureRecord odd = recordAt(2000, "odd");
    const QString oddFolder = history + '/' + odd.idText();

    struct Case {
        const char *name;
        // Makes the odd thing and returns a text the error must hold.
        std::function<QString()> arrange;
        // Most cases need no check beyond the shared ones, so verify defaults to doing nothing.
        std::function<void(const CaptureStore &)> verify = [](const CaptureStore &) {};
    };
    const Case cases[] = {
        {"an export that cannot be written: a folder holds its name",
         [&] {
             writeRecordFolder(history, odd.idText(), odd, image);
             const QString target = *defaultPreferences.destination(odd);
             // A directory at the export's own path stops the PNG from being written there.
             EXPECT_TRUE(QDir().mkpath(target + "/occupied"));
             return "Edits are saved in history, but the PNG could not be updated at " + target;
         }},
        {"an unreadable original whose export was deleted",
         [&] {
             // The record folder gets a record but no image, and the original is then replaced by
             // bytes that are not a PNG, so no export can be rendered.
             writeRecordFolder(history, odd.idText(), odd);
             writeFile(oddFolder + "/original.png", "not a PNG");
             return oddFolder + "/original.png";
         }},
        {"a creation time whose export name is too long",
         [&] {
             CaptureRecord distant = odd;
             // A creation time of 1e300 seconds yields an export name longer than the file system
             // accepts, failing with ENAMETOOLONG.
             distant.created = Timestamp{1e300};
             writeRecordFolder(history, odd.idText(), distant, image);
             return systemText(ENAMETOOLONG);
         }},
        {"a record copied into a folder of another name",
         [&] {
             // A record placed in a folder named by a different UUID is reported as misplaced and
             // is not listed under its own id.
             writeRecordFolder(history, canonicalUuidText(QUuid::createUuid()), odd, image);
             return " holds the capture " + odd.idText();
         },
         [&](const CaptureStore &store) {
             EXPECT_EQ(store.indexOf(odd.id), std::nullopt);
             ASSERT_EQ(store.problems().size(), 1u);
             EXPECT_EQ(store.problems()[0].domain, ErrorDomain::storage);
             EXPECT_EQ(store.problems()[0].code, int(StorageError::recordMisplaced));
         }},
        {"a legacy entry that is a link",
         [&] {
             EXPECT_TRUE(QDir().mkpath(legacy));
             writeRecordFolder(dir.path() + "/elsewhere", odd.idText(), odd, image);
             const QString link = legacy + '/' + odd.idText();
             // The legacy entry is a symlink to a real record folder elsewhere; the move reports
             // the link by its path.
             EXPECT_EQ(::symlink(QFile::encodeName(dir.path() + "/elsewhere/" + odd.idText()).constData(),
                                 QFile::encodeName(link).constData()),
                       0);
             return link;
         }},
        {"a pipe in a legacy record",
         [&] {
             writeRecordFolder(legacy, odd.idText(), odd);
             const QString pipe = legacy + '/' + odd.idText() + "/original.png";
             // A FIFO in place of the original; the error must name its path.
             EXPECT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
             return pipe;
         }},
        {"a legacy file that conflicts with the history",
         [&] {
             // A legacy file for the good record differs from the one in history, so the move
             // reports a conflict at the history path.
             writeFile(legacy + '/' + good.idText() + "/record.json", "{}");
             return VerifiedMigration::conflictError(history + '/' + good.idText() + "/record.json").description;
         },
         [&](const CaptureStore &store) {
             EXPECT_EQ(store.error(),
                       VerifiedMigration::conflictError(history + '/' + good.idText() + "/record.json").description);
             ASSERT_EQ(store.problems().size(), 1u);
             EXPECT_EQ(store.problems()[0].domain, ErrorDomain::migration);
             EXPECT_EQ(store.problems()[0].code, int(VerifiedMigration::MigrationErrorCode::conflict));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty temporary directory holding only the good record.
        ASSERT_TRUE(QDir(dir.path()).removeRecursively() && QDir().mkpath(dir.path()));
        writeRecordFolder(history, good.idText(), good, image);
        const QString expected = c.arrange();

        const auto store = openDefault();
        store->waitForExports();
        EXPECT_TRUE(store->storageReady());
        ASSERT_TRUE(store->error().has_value());
        // The error names the odd thing while the store stays ready.
        EXPECT_TRUE(store->error()->contains(expected)) << store->error()->toStdString();
        EXPECT_FALSE(store->problems().empty());
        c.verify(*store);
        // The other record is exported all the same, and new captures are taken.
        ASSERT_TRUE(store->indexOf(good.id).has_value());
        EXPECT_EQ(QImage(*defaultPreferences.destination(good)).convertToFormat(QImage::Format_RGB32), image);
        const auto added = store->add(image);
        ASSERT_TRUE(added.has_value()) << added.error().description.toStdString();
        EXPECT_TRUE(QFileInfo::exists(*added->savedImagePath));
    }
}

TEST_F(DefaultRootTest, LowerCaseFoldersAreExportedFromWhereTheyAre)
{
    const QImage image = solidImage(8, 8, 0xff204060);
    const CaptureRecord inHistory = recordAt(1000, "history"), inLegacy = recordAt(2000, "legacy");
    writeRecordFolder(CapturePaths::historyRoot(), inHistory.idText().toLower(), inHistory, image);
    writeRecordFolder(CapturePaths::legacyFolder(), inLegacy.idText().toLower(), inLegacy, image);

    const auto store = openDefault();
    store->waitForExports();
    EXPECT_TRUE(store->storageReady());
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_EQ(titles(*store), (std::vector<QString>{"legacy", "history"}));
    for (const CaptureRecord &record : {inHistory, inLegacy}) {
        // Both records, including the one moved from the legacy folder, end up under lower-case
        // names in the history root.
        const QString folder = CapturePaths::historyRoot() + '/' + record.idText().toLower();
        EXPECT_EQ(RecordFile::decode(readFile(folder + "/record.json"))->savedImagePath,
                  defaultPreferences.destination(record));
        EXPECT_TRUE(QFileInfo::exists(*defaultPreferences.destination(record)));
        // Neither record gets a canonically named copy beside its lower-case folder.
        EXPECT_FALSE(QFileInfo::exists(CapturePaths::historyRoot() + '/' + record.idText()));
    }
}

// Drops the alpha channel, so images compare by colour whatever format they were loaded in.
QImage opaque(const QImage &image) { return image.convertToFormat(QImage::Format_RGB32); }

// A pen stroke of `points` points zigzagging over a `size` image: each point costs
// about a millisecond to render.
Mark heavyPen(int points, QSize size)
{
    Mark mark;
    mark.kind = MarkKind::pen;
    mark.width = 6;
    // Coordinates wrap with the image size: on 1280x800, point 1 is (37,53) and point 40 is
    // (1480%1280, 2120%800) = (200,520), so the stroke crosses the whole image.
    for (int i = 0; i < points; ++i)
        mark.points.emplace_back((i * 37) % size.width(), (i * 53) % size.height());
    return mark;
}

TEST_F(DefaultRootTest, ExportsAreRepairedInTheBackgroundAfterTheStoreIsReady)
{
    // Two records whose exports are missing: the newer one takes seconds to render,
    // and the older waits behind it, so construction returning while it is pending
    // shows that nothing is rendered before.
    const QImage image = solidImage(1280, 800, 0xff336699);
    CaptureRecord heavy = recordAt(2000, "heavy"), light = recordAt(1000, "light");
    const QSize size = image.size();
    // 3000 points at about a millisecond each means this record takes seconds to render.
    heavy.marks = {heavyPen(3000, size)};
    light.marks = {rectangle({1, 1}, {30, 20})};
    for (const CaptureRecord &record : {heavy, light})
        writeRecordFolder(CapturePaths::historyRoot(), record.idText(), record, image);

    const auto store = openDefault();
    EXPECT_TRUE(store->storageReady());
    EXPECT_EQ(titles(*store), (std::vector<QString>{"heavy", "light"}));
    // Right after construction the lighter export has not been written yet.
    EXPECT_TRUE(store->exportPending(light.id));
    // Waiting for one record's export starts it at once.
    EXPECT_TRUE(store->waitForExport(light.id).has_value());
    const QString lightExport = *defaultPreferences.destination(light);
    EXPECT_EQ(opaque(QImage(lightExport)), opaque(*Renderer::image(image, light.marks, std::nullopt)));
    // The light record is the older one, so it is last in the list, and its in-memory export path
    // is already set.
    EXPECT_EQ(store->records().back().savedImagePath, lightExport);

    store->waitForExports();
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(*defaultPreferences.destination(heavy)));
}

TEST_F(DefaultRootTest, AnExportOlderThanItsRecordIsRenderedAgainAndACurrentOneIsLeftAlone)
{
    const QImage image = solidImage(64, 48, 0xff204060);
    CaptureRecord stale = recordAt(2000, "stale"), current = recordAt(1000, "current");
    // Both records start with their default export path and are exported once by the store opened
    // in the block below.
    for (CaptureRecord *record : {&stale, &current}) {
        record->savedImagePath = defaultPreferences.destination(*record);
        writeRecordFolder(CapturePaths::historyRoot(), record->idText(), *record, image);
    }
    {
        const auto store = openDefault();
        store->waitForExports();
    }
    // A kill after an edit's record file was written and before its export landed: the
    // record holds a rectangle its export lacks.
    const QString staleExport = *stale.savedImagePath, currentExport = *current.savedImagePath;
    const QString staleRecord = CapturePaths::historyRoot() + '/' + stale.idText() + "/record.json";
    const QString currentRecord = CapturePaths::historyRoot() + '/' + current.idText() + "/record.json";
    stale.marks = {rectangle({4, 4}, {40, 30})};
    writeFile(staleRecord, RecordFile::encode(stale).value());
    // File times an hour apart, whatever the file system's clock resolution.
    const auto setModified = [](const QString &path, time_t when) {
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const time_t now = ::time(nullptr);
    // stale: export two hours old, record one hour, so the export is older and is rendered again;
    // current is the reverse and is left alone.
    setModified(staleExport, now - 7200);
    setModified(staleRecord, now - 3600);
    setModified(currentRecord, now - 7200);
    setModified(currentExport, now - 3600);
    const QImage flat = QImage(staleExport);

    const auto store = openDefault();
    store->waitForExports();
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_NE(QImage(staleExport), flat);
    EXPECT_EQ(opaque(QImage(staleExport)), opaque(*Renderer::image(image, stale.marks, std::nullopt)));
    // An unchanged modification time shows that the current export was not written again.
    EXPECT_EQ(QFileInfo(currentExport).lastModified().toSecsSinceEpoch(), now - 3600) << "rewritten needlessly";
}

TEST_F(DefaultRootTest, ARecordBeyondWhatOneCaptureMayHoldIsReportedNotRendered)
{
    const QImage image = solidImage(32, 32, 0xff000000);
    CaptureRecord good = recordAt(1000, "good"), huge = recordAt(2000, "huge");
    // Exactly as many points as a mark may hold, which the store still writes.
    huge.marks = {heavyPen(int(RecordFile::Limits::pointsPerMark), image.size())};
    writeRecordFolder(CapturePaths::historyRoot(), good.idText(), good, image);
    writeRecordFolder(CapturePaths::historyRoot(), huge.idText(), huge, image);
    // One point more than a mark may hold, written by hand: the store never writes it.
    const QString hugeRecord = CapturePaths::historyRoot() + '/' + huge.idText() + "/record.json";
    QByteArray json = readFile(hugeRecord);
    // Prepends one point to the mark's points array, taking the count one past the limit.
    json.replace("\"points\":[", "\"points\":[[1,1],");
    writeFile(hugeRecord, json);

    const auto store = openDefault();
    store->waitForExports();
    EXPECT_TRUE(store->storageReady());
    // The oversized record is not listed and is reported as unreadable, while the good record is
    // listed and exported.
    EXPECT_EQ(titles(*store), std::vector<QString>{"good"});
    ASSERT_EQ(store->problems().size(), 1u);
    EXPECT_EQ(store->problems()[0].code, int(StorageError::recordUnreadable));
    EXPECT_TRUE(store->error()->contains("more than the 100000 one mark may hold")) << store->error()->toStdString();
    // No export is rendered for the record that was refused.
    EXPECT_FALSE(QFileInfo::exists(*defaultPreferences.destination(huge)));
    EXPECT_TRUE(QFileInfo::exists(*defaultPreferences.destination(good)));
}

} // namespace
