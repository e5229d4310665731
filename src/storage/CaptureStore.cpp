// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/CaptureStore.h"

#include "base/AtomicFile.h"
#include "base/FileDescriptor.h"
#include "base/FileOps.h"
#include "record/RecordFile.h"
#include "record/StorageError.h"
#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"
#include "storage/DateTimeText.h"
#include "storage/PngWriter.h"
#include "storage/VerifiedMigration.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace tessaloom {
namespace {

const QString originalName = QStringLiteral("original.png");
const QString recordName = QStringLiteral("record.json");
const QString loadFailure = QStringLiteral("Some capture history could not be loaded: ");

// A record folder being built by add() or taken apart by remove() carries a hidden
// name that is not a UUID, so loading never takes it for a record: "." + the record's
// canonical id + ".tmp-" + a fresh UUID. One left by a killed process goes at the next
// start.
QString temporaryName(const QUuid &id)
{
    return u'.' + canonicalUuidText(id) + QStringLiteral(".tmp-") + canonicalUuidText(QUuid::createUuid());
}

bool isTemporaryName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.") + upperUuidPattern + QStringLiteral("\\.tmp-")
                                            + upperUuidPattern + u'$');
    return pattern.match(name).hasMatch();
}

// Renames `from` to `to` without replacing anything already at `to`.
Result<void> renameToNew(const QString &from, const QString &to)
{
    if (const int error = FileOps::moveWithoutReplacing(QFile::encodeName(from), QFile::encodeName(to)); error != 0)
        return fail(Error::posix(error, to));
    return {};
}

// Far beyond any real record file; a larger one is refused rather than held in memory.
constexpr qint64 recordSizeLimit = 64 * 1024 * 1024;
// An original larger than this could not decode within Qt's image allocation limit.
constexpr qint64 originalSizeLimit = 256 * 1024 * 1024;

// How a record folder that could not be loaded is reported: under one heading, with
// the failure as the cause. A misplaced record already says what happened.
Error loadProblem(Error failure)
{
    if (failure.domain == ErrorDomain::storage && failure.code == int(StorageError::recordMisplaced))
        return failure;
    const QString description = loadFailure + failure.description;
    return makeError(StorageError::recordUnreadable, description, std::move(failure));
}

bool newerFirst(const CaptureRecord &a, const CaptureRecord &b) { return a.created > b.created; }

// Read like the record: no link followed, no pipe waited on; decoding stays within
// Qt's image allocation limit, so a huge image is an error of this record alone. Safe
// on any thread.
Result<QImage> readOriginal(const QString &path)
{
    const QString unreadable = path + QStringLiteral(": The captured image could not be read.");
    const Result<QByteArray> png = FileOps::readRegular(path, originalSizeLimit);
    if (!png)
        return fail(makeError(StorageError::originalUnreadable, unreadable, png.error()));
    const QImage image = QImage::fromData(*png, "PNG");
    if (image.isNull())
        return fail(makeError(StorageError::originalUnreadable, unreadable));
    return image;
}

// Whether the export at `target` shows the record file's state: it is a file (or a link
// to one) written after the record file. Exports are always written after the record
// file they show, so one that is not newer was interrupted or superseded; a file clock
// too coarse to tell them apart costs one export more.
bool exportIsCurrent(const QString &target, const QString &recordFile)
{
    const auto exported = FileOps::followedStatus(QFile::encodeName(target));
    const auto recorded = FileOps::status(QFile::encodeName(recordFile));
    return exported && recorded && exported->kind == FileOps::Kind::file && exported->modifiedNs > recorded->modifiedNs;
}

} // namespace

CaptureStore::CaptureStore(std::optional<QString> root, AppPreferences &preferences, QObject *parent)
    : CaptureStore(
        root,
        root ? std::optional<LegacyMigration>()
             : std::optional(LegacyMigration{CapturePaths::legacyFolder(), CapturePaths::downloadsFolder(), {}}),
        preferences, parent)
{}

CaptureStore::CaptureStore(LegacyMigration migration, AppPreferences &preferences, QObject *parent)
    : CaptureStore(std::nullopt, std::move(migration), preferences, parent)
{}

CaptureStore::CaptureStore(std::optional<QString> root, std::optional<LegacyMigration> migration,
                           AppPreferences &preferences, QObject *parent)
    : QObject(parent), root_(root ? *root : CapturePaths::historyRoot(migration->downloads)), preferences_(preferences)
{
    connect(&exports_, &ExportQueue::exportFailed, this, [this](const QUuid &id, const Error &error) {
        if (reconciling_.remove(id))
            noteUnreconciled(error);
        emit exportFailed(id, error);
    });
    // A process killed mid-write leaves hidden temporary files beside the targets.
    if (const auto &folder = preferences_.screenshotFolder())
        AtomicFile::removeLeftovers(*folder);
    const Result<void> loaded = [&]() -> Result<void> {
        TRY(FileOps::makeFolders(root_));
        return load();
    }();
    if (!loaded) {
        note(loaded.error());
        return;
    }
    storageReady_ = true;
    if (!migration)
        return;
    reconcileExports();
    // Legacy data that cannot be moved stays where it was and is reported; the history
    // in Downloads is usable all the same, and meanwhile.
    startMigration(std::move(*migration));
}

CaptureStore::~CaptureStore()
{
    // The worker stops between two chunks; what it was moving stays for the next start.
    if (migration_.joinable()) {
        migration_.request_stop();
        migration_.join();
    }
    // The repairs still in the backlog are left to the next start.
    exports_.dropLater();
}

void CaptureStore::startMigration(LegacyMigration migration)
{
    migrating_ = true;
    migration_ = std::jthread([this, migration = std::move(migration)](std::stop_token stop) {
        VerifiedMigration::MigrationControl control;
        control.stop = stop;
        if (migration.beforeEntry)
            control.beforeEntry = [&](const QString &name) { migration.beforeEntry(name, stop); };
        // Everything reaches the store as queued calls: the store lives on the GUI
        // thread, and calls still queued when it is destroyed are dropped with it.
        control.progress = [this](int done, int total) {
            QMetaObject::invokeMethod(
                this,
                [this, done, total] {
                    migrationProgress_ = MigrationProgress{done, total};
                    emit migrationProgressChanged();
                },
                Qt::QueuedConnection);
        };
        control.recordMoved = [this](const QString &name) {
            QMetaObject::invokeMethod(
                this, [this, name] { migratedRecordArrived(name); }, Qt::QueuedConnection);
        };
        const Result<void> moved = VerifiedMigration::migrateLegacy(migration.legacy, migration.downloads, control);
        QMetaObject::invokeMethod(
            this, [this, moved] { migrationEnded(moved); }, Qt::QueuedConnection);
    });
}

void CaptureStore::waitForMigration()
{
    if (migration_.joinable())
        migration_.join();
    // What the worker queued before it ended, delivered in order.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void CaptureStore::migratedRecordArrived(const QString &name)
{
    auto record = loadFolder(name);
    if (!record) {
        note(loadProblem(record.error()));
        return;
    }
    const QUuid id = record->id;
    if (indexOf(id)) {
        // The history held the record already: the legacy copy completed that folder,
        // or it is a second spelling of the same id, which the listed one stands for.
        if (folderOf(id) != root_ + u'/' + name) {
            duplicates_[id].append(name);
            note(makeError(StorageError::recordDuplicated,
                           loadFailure + root_ + u'/' + name + QStringLiteral(" holds the same capture as ")
                               + folderOf(id) + QStringLiteral("; only the latter was loaded.")));
        }
        return;
    }
    if (name != record->idText())
        folderNames_.insert(id, name);
    recordsMigrated_ = true;
    insertSorted(std::move(*record));
}

void CaptureStore::migrationEnded(const Result<void> &result)
{
    migrating_ = false;
    if (migrationProgress_) {
        migrationProgress_.reset();
        emit migrationProgressChanged();
    }
    if (!result)
        note(result.error());
    // The moved records were never exported to this Downloads folder.
    if (std::exchange(recordsMigrated_, false))
        reconcileExports();
    emit migrationFinished();
}

void CaptureStore::setError(std::optional<QString> error)
{
    if (error_ == error)
        return;
    error_ = std::move(error);
    emit errorChanged();
}

void CaptureStore::appendError(const QString &line) { setError(error_ ? *error_ + u'\n' + line : line); }

void CaptureStore::note(Error problem)
{
    appendError(problem.description);
    problems_.push_back(std::move(problem));
}

void CaptureStore::noteUnreconciled(const Error &failure)
{
    note(makeError(StorageError::exportNotReconciled, failure.description, failure));
}

std::optional<int> CaptureStore::indexOf(const QUuid &id) const
{
    const auto it = std::ranges::find(records_, id, &CaptureRecord::id);
    if (it == records_.end())
        return std::nullopt;
    return int(it - records_.begin());
}

QString CaptureStore::folderOf(const QUuid &id) const
{
    return root_ + u'/' + folderNames_.value(id, canonicalUuidText(id));
}

QString CaptureStore::originalPath(const QUuid &id) const { return folderOf(id) + u'/' + originalName; }

QString CaptureStore::recordPath(const QUuid &id) const { return folderOf(id) + u'/' + recordName; }

Result<CaptureRecord> CaptureStore::loadFolder(const QString &name) const
{
    const QString folder = root_ + u'/' + name;
    const QByteArray json = TRY(FileOps::readRegular(folder + u'/' + recordName, recordSizeLimit));
    CaptureRecord record = TRY(RecordFile::decode(json));
    // A folder copied under another name still holds the original's id; saving it would
    // overwrite the record it was copied from.
    if (parseUuid(name) != record.id) {
        return fail(makeError(StorageError::recordMisplaced,
                              loadFailure + folder + QStringLiteral(" holds the capture ") + record.idText()
                                  + QStringLiteral(", whose folder has another name; it was not loaded, so that "
                                                   "saving it cannot overwrite that capture.")));
    }
    return record;
}

Result<void> CaptureStore::load()
{
    const QStringList names = TRY(FileOps::list(root_));
    QHash<QUuid, QString> loadedFrom;
    for (const QString &name : names) {
        const QString folder = root_ + u'/' + name;
        if (isTemporaryName(name)) {
            (void)FileOps::removeTree(folder);
            continue;
        }
        // Only real folders named by a UUID are records; the capture service's
        // temporary files and anything the user puts here are left alone. Symbolic
        // links are not followed, so the history never reaches outside the root, but
        // one named like a record is reported: the user may take it for one.
        if (!parseUuid(name))
            continue;
        const FileOps::Kind kind = FileOps::kindOf(folder).value_or(FileOps::Kind::other);
        if (kind == FileOps::Kind::symlink) {
            note(makeError(StorageError::recordUnreadable,
                           loadFailure + folder
                               + QStringLiteral(" is a symbolic link; symbolic links are not followed, so the "
                                                "history stays within its folder. Move the capture's folder "
                                                "itself there to see it again.")));
            continue;
        }
        if (kind != FileOps::Kind::directory)
            continue;
        AtomicFile::removeLeftovers(folder);
        auto record = loadFolder(name);
        if (!record) {
            note(loadProblem(record.error()));
            continue;
        }
        const QUuid id = record->id;
        if (const auto earlier = loadedFrom.constFind(id); earlier != loadedFrom.constEnd()) {
            // Two spellings of one id (upper and lower case): the list holds one record
            // per id, preferably the one in the canonically named folder.
            QString kept = *earlier, skipped = name;
            if (name == record->idText()) {
                std::swap(kept, skipped);
                *std::ranges::find(records_, id, &CaptureRecord::id) = std::move(*record);
                folderNames_.remove(id);
                loadedFrom[id] = name;
            }
            duplicates_[id].append(skipped);
            note(makeError(StorageError::recordDuplicated,
                           loadFailure + root_ + u'/' + skipped + QStringLiteral(" holds the same capture as ") + root_
                               + u'/' + kept + QStringLiteral("; only the latter was loaded.")));
            continue;
        }
        loadedFrom.insert(id, name);
        if (name != record->idText())
            folderNames_.insert(id, name);
        records_.push_back(std::move(*record));
    }
    std::ranges::stable_sort(records_, newerFirst);
    return {};
}

void CaptureStore::reconcileExports()
{
    // Only what decides whether an export is current is done here: comparing file
    // times, and rewriting the record files whose export moved. The exports themselves
    // are rendered in the export queue's backlog, each reading its original there, so
    // the history is usable at once however many exports are missing or stale. A
    // record that cannot be reconciled is reported and the others go on.
    for (CaptureRecord &record : records_) {
        // Run again once the legacy records are in: those already queued stay queued.
        if (exports_.isPending(record.id))
            continue;
        const std::optional<QString> target = preferences_.destination(record);
        if (record.savedImagePath != target) {
            CaptureRecord moved = record;
            moved.savedImagePath = target;
            if (auto written = writeRecordFile(moved); !written) {
                noteUnreconciled(written.error());
                continue;
            }
            record = std::move(moved);
        } else if (!target || exportIsCurrent(*target, recordPath(record.id))) {
            continue;
        }
        if (!target)
            continue;
        exports_.submitLater({.id = record.id,
                              .path = *target,
                              .original = {},
                              .marks = record.marks,
                              .crop = record.crop,
                              .load = [original = originalPath(record.id)] { return readOriginal(original); }});
        reconciling_.insert(record.id);
    }
}

void CaptureStore::stopReconciling()
{
    exports_.dropLater();
    reconciling_.clear();
}

Result<QImage> CaptureStore::original(const QUuid &id)
{
    if (cachedOriginal_ && cachedOriginal_->id == id)
        return cachedOriginal_->image;
    QImage image = TRY(readOriginal(originalPath(id)));
    cachedOriginal_ = CachedOriginal{id, image};
    return image;
}

Result<QByteArray> CaptureStore::createFolder(const CaptureRecord &record, const QImage &image)
{
    // The folder is built under a temporary name and renamed into place once both files
    // are complete, so a process killed midway leaves no record folder without its
    // record.
    TRY(FileOps::makeFolders(root_));
    const QString building = root_ + u'/' + temporaryName(record.id);
    if (::mkdir(QFile::encodeName(building).constData(), 0755) != 0)
        return fail(Error::posix(errno, building));
    const Result<QByteArray> built = [&]() -> Result<QByteArray> {
        auto png = PngWriter::encode(image);
        if (!png)
            return fail(Error::file(FileErrorCode::writeUnknown, originalPath(record.id)));
        TRY(AtomicFile::write(building + u'/' + originalName, *png));
        TRY(AtomicFile::write(building + u'/' + recordName, TRY(RecordFile::encode(record))));
        TRY(renameToNew(building, folderOf(record.id)));
        return png;
    }();
    if (!built) {
        (void)FileOps::removeTree(building);
        return built;
    }
    syncFolder(root_);
    return built;
}

Result<CaptureRecord> CaptureStore::add(const QImage &image)
{
    if (!storageReady_) {
        return fail(makeError(StorageError::notReady,
                              error_.value_or(QStringLiteral("Downloads storage could not be initialized. Restart "
                                                             "Tessaloom after resolving the storage error."))));
    }
    if (const auto &folder = preferences_.screenshotFolder())
        TRY(CapturePaths::prepare(*folder));

    CaptureRecord record;
    record.title = screenshotTitle(QDateTime::currentDateTime());
    record.created = Timestamp::now();
    record.savedImagePath = preferences_.destination(record);
    const QByteArray png = TRY(createFolder(record, image));

    records_.insert(records_.begin(), record);
    emit recordAdded(record.id, 0);
    emit recordsChanged();
    // The editor's first save renders from this image. Formats other than these two
    // may read back from the PNG in another form, so those are decoded again instead.
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        cachedOriginal_ = CachedOriginal{record.id, image};

    if (record.savedImagePath) {
        if (auto exported = AtomicFile::write(*record.savedImagePath, png); !exported) {
            setError(QStringLiteral("Screenshot kept in history, but could not save the PNG to your chosen folder: ")
                     + exported.error().description);
        }
    }
    return record;
}

Result<void> CaptureStore::save(const CaptureRecord &record)
{
    TRY(saveInBackground(record));
    return waitForExport(record.id);
}

Result<void> CaptureStore::writeRecordFile(const CaptureRecord &record)
{
    const QByteArray json = TRY(RecordFile::encode(record));
    const QString file = recordPath(record.id);
    return exports_.writeRecord(record.id, [&] { return AtomicFile::write(file, json); });
}

Result<void> CaptureStore::saveInBackground(const CaptureRecord &record)
{
    TRY(writeRecordFile(record));
    // What this export reports is the edit's, no longer the start-up repair's.
    reconciling_.remove(record.id);
    if (const auto index = indexOf(record.id)) {
        records_[size_t(*index)] = record;
        emit recordChanged(record.id, *index);
        emit recordsChanged();
    }
    if (!record.savedImagePath)
        return {};
    const auto source = original(record.id);
    if (!source)
        return fail(ExportQueue::notRendered(*record.savedImagePath, source.error()));
    exports_.submit({record.id, *record.savedImagePath, *source, record.marks, record.crop});
    return {};
}

Result<void> CaptureStore::waitForExport(const QUuid &id) { return exports_.wait(id); }

void CaptureStore::waitForExports()
{
    exports_.waitAll();
    // The repairs' failures are reported here rather than as exportFailed() later.
    const QSet<QUuid> reconciled = std::exchange(reconciling_, {});
    for (const QUuid &id : reconciled) {
        if (auto exported = exports_.wait(id); !exported)
            noteUnreconciled(exported.error());
    }
}

bool CaptureStore::exportPending(const QUuid &id) const { return exports_.isPending(id); }

void CaptureStore::insertSorted(CaptureRecord record)
{
    const auto at = std::ranges::upper_bound(records_, record, newerFirst);
    const int index = int(at - records_.begin());
    const QUuid id = record.id;
    records_.insert(at, std::move(record));
    emit recordAdded(id, index);
    emit recordsChanged();
}

Result<void> CaptureStore::remove(const QUuid &id)
{
    // The folder leaves the history in one rename before its files are removed, so a
    // process killed meanwhile never leaves half a record behind. FileOps::removeTree
    // never follows a symbolic link, so a record folder replaced by a link cannot take
    // other data with it.
    // The record's last export lands first, so nothing is written for it afterwards;
    // a repair still in the backlog is not made at all.
    exports_.dropLater(id);
    reconciling_.remove(id);
    (void)exports_.wait(id);
    const QString folder = folderOf(id);
    const QString removing = root_ + u'/' + temporaryName(id);
    if (::rename(QFile::encodeName(folder).constData(), QFile::encodeName(removing).constData()) != 0)
        return fail(Error::posix(errno, folder));
    syncFolder(root_);
    // What cannot be removed now is a leftover that the next start removes.
    (void)FileOps::removeTree(removing);

    if (cachedOriginal_ && cachedOriginal_->id == id)
        cachedOriginal_.reset();
    folderNames_.remove(id);
    if (const auto index = indexOf(id)) {
        records_.erase(records_.begin() + *index);
        emit recordRemoved(id, *index);
        emit recordsChanged();
    }

    // Another folder holding the same id is what the disk now shows for it.
    QStringList others = duplicates_.take(id);
    while (!others.isEmpty()) {
        const QString name = others.takeFirst();
        auto record = loadFolder(name);
        if (!record) {
            appendError(loadProblem(record.error()).description);
            continue;
        }
        if (name != record->idText())
            folderNames_.insert(id, name);
        if (!others.isEmpty())
            duplicates_.insert(id, others);
        insertSorted(std::move(*record));
        break;
    }
    return {};
}

QString CaptureStore::screenshotTitle(const QDateTime &when)
{
    return QStringLiteral("Screenshot ") + DateTimeText::mediumDateShortTime(when);
}

} // namespace tessaloom
