// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaloom {

// The history's pictures on disk: one PNG per card, named by its key (the record's
// upper-case id, a digest of its look and the box size), in one folder. The cache is
// disposable: an entry that is missing or does not decode is made again and
// overwritten, never trusted, and a failed write only means making the picture again.
//
// A value holding only the folder; every method works on the file system alone, so it
// is safe on any thread. ThumbnailCache calls it from its pool threads.
class ThumbnailDiskCache {
public:
    explicit ThumbnailDiskCache(QString folder) : folder_(std::move(folder)) {}

    const QString &folder() const { return folder_; }
    QString fileOf(const QString &key) const { return folder_ + u'/' + key + QStringLiteral(".png"); }

    // The bytes of the entry, when it is a regular file of a sane size.
    std::optional<QByteArray> read(const QString &key) const;
    // Writes the picture as the entry of `key` and drops the record's older entries.
    void write(const QUuid &id, const QString &key, const QImage &image) const;
    // Removes every entry of the record.
    void removeEntriesOf(const QUuid &id) const;
    // Removes what no record of `ids` (upper-case id texts) will ask for (entries of
    // other ids, older entries of the same id, names not of this cache, writes left
    // behind), then the least recently written entries until at most `budget` bytes
    // remain.
    void tidy(const QSet<QString> &ids, qint64 budget) const;

    // The start of every entry name of the record.
    static QString prefixOf(const QUuid &id);

private:
    QString folder_;
};

} // namespace tessaloom
