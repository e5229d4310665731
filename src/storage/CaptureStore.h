// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "record/CaptureRecord.h"
#include "storage/ExportQueue.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace tessaloom {

class AppPreferences;

// The capture history: every CaptureRecord kept under the history root, one folder per
// record holding "original.png" (never changed) and "record.json". Adds, saves and
// removes records, hands out their original images, and keeps each record's flattened
// PNG exported to the screenshot folder. Every file is written atomically, and a record
// folder appears and disappears in one rename, so a reader or a killed process sees a
// whole record or none, never a partial one.
//
// New record folders are named by the canonical upper-case id; a record loaded from a
// folder of another spelling (lower case) keeps being written to that folder. A folder
// whose record names another id is not loaded: saving it would overwrite the record it
// was copied from.
//
// One instance per process, created by the application's composition root, which also
// owns the preferences; main thread only. All file work is synchronous, except the
// exports of saveInBackground(), which run on the export queue's threads, and the move
// of the legacy data, which runs on a worker thread of the store's own: construction
// returns at once with the history that is already in Downloads, and the moved records
// join the list one by one as they arrive (see migrationProgress()). Destroying the
// store stops that worker within a moment; the move goes on at the next start.
// Construction never fails: what it meets ends up in problems(), error() and storageReady(). One odd
// record never stops the others from loading and exporting, nor new captures. The
// store shows nothing itself; the history window presents error() and clears it with
// setError(std::nullopt).
class CaptureStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<tessaloom::CaptureRecord> records READ records NOTIFY recordsChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)

public:
    // Where the legacy data is moved from and into. `beforeEntry` runs on the worker
    // before each legacy entry is moved, with the token that asks the worker to stop;
    // tests hold the move there.
    struct LegacyMigration {
        QString legacy;
        QString downloads;
        std::function<void(const QString &name, const std::stop_token &stop)> beforeEntry;
    };
    // How far the move of the legacy data has come: entries dealt with, of all.
    struct MigrationProgress {
        int done = 0;
        int total = 0;
    };

    // With no root, the default history root in Downloads is used: every record's export
    // is reconciled with its current destination (rewritten when missing, older than its
    // record file or recorded elsewhere), and the legacy data is moved into it in the
    // background, the moved records reconciled once it ends. The exports are rendered in
    // the background after construction returns (see waitForExports() and
    // stopReconciling()); one that fails is added to problems() and error() when it does.
    // The preferences must outlive the store.
    CaptureStore(std::optional<QString> root, AppPreferences &preferences, QObject *parent = nullptr);
    // The same with the history root of `migration.downloads` and its legacy folder.
    CaptureStore(LegacyMigration migration, AppPreferences &preferences, QObject *parent = nullptr);
    ~CaptureStore() override;

    // Whether the legacy data is still being moved.
    bool migrating() const { return migrating_; }
    // While legacy entries are being moved: how many of them are done. None when there
    // is nothing to move or the move has ended.
    const std::optional<MigrationProgress> &migrationProgress() const { return migrationProgress_; }
    // Blocks until the move of the legacy data has ended and everything it found is in
    // the list (for tests and command-line tools; the application never waits for it).
    void waitForMigration();

    // Newest first; ties keep the order in which the file system listed them. Each id
    // appears at most once.
    const std::vector<CaptureRecord> &records() const { return records_; }
    // Where the record with this id stands in records(), if it is listed.
    std::optional<int> indexOf(const QUuid &id) const;
    const std::optional<QString> &error() const { return error_; }
    void setError(std::optional<QString> error);
    // Everything construction met, in the order met: a failed migration, each record
    // that could not be loaded (unreadable, misplaced, duplicated or a link) and each
    // export that could not be reconciled (those rendered in the background come when
    // they fail), or the failure that left the store not ready. The domain and code say
    // which; error() holds the same descriptions, one per line.
    const std::vector<Error> &problems() const { return problems_; }
    const QString &root() const { return root_; }
    AppPreferences &preferences() const { return preferences_; }
    // False only when construction could not make the history root usable (it could not
    // be created or listed); add() refuses to work then.
    bool storageReady() const { return storageReady_; }

    // Enters a capture (device pixels) into the history, first in the list, and exports
    // it. A failed export keeps the record and only sets error().
    Result<CaptureRecord> add(const QImage &image);
    // Persists an edited record and re-renders its export, waiting for it. A record that
    // is not listed is written to its canonical folder, if that exists, but not added to
    // the list.
    Result<void> save(const CaptureRecord &record);
    // The same, except that only the record file is written before returning: the
    // export is rendered and written on a worker thread (see ExportQueue), and a failure
    // of it comes from waitForExport() or, when nobody waited, as exportFailed(). The
    // returned error is the record file's, or an original that could not be read.
    Result<void> saveInBackground(const CaptureRecord &record);
    // Blocks until the record's export is on disk (or has failed); returns that failure
    // unless it was reported already.
    Result<void> waitForExport(const QUuid &id);
    // Blocks until every export is on disk, the start-up repairs included, whose
    // failures are added to problems() here.
    void waitForExports();
    // Gives up the start-up repairs not yet begun, to quit without waiting for them:
    // the next start finds the same exports missing or stale.
    void stopReconciling();
    // Whether an export of the record is queued or being written: its file on disk then
    // shows an older state than its record file.
    bool exportPending(const QUuid &id) const;
    // Deletes the record's folder and drops it from the list; the export in the
    // screenshot folder stays, after its pending export landed. When a second folder holds the same id, its record takes
    // the place of the removed one, so the list keeps showing what is on disk. (The
    // operation is called `remove` because `delete` is a C++ keyword.)
    Result<void> remove(const QUuid &id);
    // The record's image as captured, for the editor and for rendering exports. The last
    // one asked for or added is kept decoded, since the editor saves after every gesture.
    Result<QImage> original(const QUuid &id);

    // Where the record's files are: its folder's "original.png" and "record.json", in
    // the folder it was loaded from (which may be spelled in lower case), else in the
    // canonical one. Readers off the GUI thread (thumbnails) take the paths with them;
    // nobody else builds them.
    QString originalPath(const QUuid &id) const;
    QString recordPath(const QUuid &id) const;

    // "Screenshot " and the time in the user's locale: the date in the locale's medium
    // style and the time in its short style (see DateTimeText).
    static QString screenshotTitle(const QDateTime &when);

signals:
    // One record changed at the given position, so that a view of thousands of records
    // updates one card. recordsChanged() follows each of them, for whole-list observers.
    void recordAdded(const QUuid &id, int index);
    void recordChanged(const QUuid &id, int index);
    void recordRemoved(const QUuid &id, int index);
    void recordsChanged();
    void errorChanged();
    // A background export of the record's newest state failed, and nobody waited for it.
    void exportFailed(const QUuid &id, const tessaloom::Error &error);
    void migrationProgressChanged();
    // The move of the legacy data has ended; its records are listed and its failures noted.
    void migrationFinished();

private:
    CaptureStore(std::optional<QString> root, std::optional<LegacyMigration> migration, AppPreferences &preferences,
                 QObject *parent);
    Result<void> load();
    void startMigration(LegacyMigration migration);
    // Run on the GUI thread as the worker reports.
    void migratedRecordArrived(const QString &name);
    void migrationEnded(const Result<void> &result);
    Result<CaptureRecord> loadFolder(const QString &name) const;
    void reconcileExports();
    Result<void> writeRecordFile(const CaptureRecord &record);
    void noteUnreconciled(const Error &failure);
    // Adds a line to error(); note() also keeps the problem in problems().
    void appendError(const QString &line);
    void note(Error problem);
    QString folderOf(const QUuid &id) const;
    Result<QByteArray> createFolder(const CaptureRecord &record, const QImage &image);
    void insertSorted(CaptureRecord record);

    QString root_;
    AppPreferences &preferences_;
    std::vector<CaptureRecord> records_;
    // Folder names of loaded records that are not the canonical id text.
    QHash<QUuid, QString> folderNames_;
    // Further folders holding the id of a listed record, in listing order.
    QHash<QUuid, QStringList> duplicates_;
    std::vector<Error> problems_;
    // Records whose start-up repair has not reported yet.
    QSet<QUuid> reconciling_;
    std::optional<QString> error_;
    bool storageReady_ = false;
    bool migrating_ = false;
    bool recordsMigrated_ = false;
    std::optional<MigrationProgress> migrationProgress_;
    std::jthread migration_;

    // Originals never change, so only remove() invalidates the cached one.
    struct CachedOriginal {
        QUuid id;
        QImage image;
    };
    std::optional<CachedOriginal> cachedOriginal_;
    // Last member: it is destroyed first, waiting for the exports still being written.
    ExportQueue exports_;
};

} // namespace tessaloom
