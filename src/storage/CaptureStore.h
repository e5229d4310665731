// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "record/CaptureRecord.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace tessaloom {

class AppPreferences;

// The capture history: every CaptureRecord kept under the history root, one folder per
// record named by its canonical id and holding "original.png" (never changed) and
// "record.json". Adds, saves and removes records, and keeps each record's flattened
// PNG exported to the screenshot folder. Every file is written atomically, so a reader
// or a killed process sees the old or the new file, never a partial one.
//
// One instance per process, created by the application delegate; main thread only.
// All file work is synchronous. Construction never fails: problems end up in error()
// and storageReady(). The store shows nothing itself; the history window presents
// error() and clears it with setError(std::nullopt).
class CaptureStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<tessaloom::CaptureRecord> records READ records NOTIFY recordsChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)

public:
    // With no root, the default history root in Downloads is used: the legacy data is
    // migrated into it first, and every record's export is reconciled with its current
    // destination afterwards (rewritten when missing or recorded elsewhere). With no
    // preferences, the shared preferences are used; they must outlive the store.
    explicit CaptureStore(std::optional<QString> root = std::nullopt, AppPreferences *preferences = nullptr,
                          QObject *parent = nullptr);
    ~CaptureStore() override;

    // Newest first; ties keep the order in which the file system listed them.
    const std::vector<CaptureRecord> &records() const { return records_; }
    const std::optional<QString> &error() const { return error_; }
    void setError(std::optional<QString> error);
    const QString &root() const { return root_; }
    AppPreferences &preferences() const { return *preferences_; }
    // True only when construction finished without error; add() refuses to work before.
    bool storageReady() const { return storageReady_; }

    // Enters a capture (device pixels) into the history, first in the list, and exports
    // it. A failed export keeps the record and only sets error().
    Result<CaptureRecord> add(const QImage &image);
    // Persists an edited record (which must already have its folder) and re-renders its
    // export. A record that is not listed is written but not added to the list.
    Result<void> save(const CaptureRecord &record);
    // Deletes the record's folder root/<canonical id> and drops it from the list; the
    // export in the screenshot folder stays. (The operation is called `remove` because
    // `delete` is a C++ keyword.)
    Result<void> remove(const QUuid &id);

    // "Screenshot " and the time in the user's locale: the date in a medium style (the
    // locale's long date without the weekday, with abbreviated month names; Qt has no
    // medium style of its own) and the locale's short time.
    static QString screenshotTitle(const QDateTime &when);

signals:
    void recordsChanged();
    void errorChanged();

private:
    Result<void> load();
    Result<void> reconcileExports();
    QString folderOf(const QUuid &id) const;
    Result<QImage> original(const QUuid &id);

    QString root_;
    AppPreferences *preferences_;
    std::vector<CaptureRecord> records_;
    std::optional<QString> error_;
    bool storageReady_ = false;

    // The editor saves after every gesture; keeping the last decoded original spares a
    // PNG decode each time. Originals never change, so only remove() invalidates it.
    struct CachedOriginal {
        QUuid id;
        QImage image;
    };
    std::optional<CachedOriginal> cachedOriginal_;
};

} // namespace tessaloom
