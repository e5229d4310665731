// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/ThumbnailDiskCache.h"

#include "base/AtomicFile.h"
#include "base/FileOps.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QRegularExpression>

namespace tessaloom {
namespace {

// A size past this is not a file this program wrote; it is refused unread.
constexpr qint64 entrySizeLimit = 16 * 1024 * 1024;
// A hidden file this old is a write that a killed process left behind, not one under way.
constexpr qint64 leftoverAgeSeconds = 3600;

void removeEntries(const QString &folder, const QString &prefix, const QString &except = {})
{
    const QStringList names = QDir(folder).entryList({prefix + u'*'}, QDir::Files | QDir::System);
    for (const QString &name : names) {
        if (name != except)
            QFile::remove(folder + u'/' + name);
    }
}

} // namespace

QString ThumbnailDiskCache::prefixOf(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper() + u'-'; }

std::optional<QByteArray> ThumbnailDiskCache::read(const QString &key) const
{
    Result<QByteArray> bytes = FileOps::readRegular(fileOf(key), entrySizeLimit);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

void ThumbnailDiskCache::write(const QUuid &id, const QString &key, const QImage &image) const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(image))
        return;
    const QString file = fileOf(key);
    if (!FileOps::makeFolders(folder_) || !AtomicFile::write(file, buffer.data()))
        return;
    removeEntries(folder_, prefixOf(id), file.section(u'/', -1));
}

void ThumbnailDiskCache::removeEntriesOf(const QUuid &id) const { removeEntries(folder_, prefixOf(id)); }

void ThumbnailDiskCache::tidy(const QSet<QString> &ids, qint64 budget) const
{
    static const QRegularExpression entryName(QStringLiteral(
        "^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})-[0-9a-f]{24}-\\d+x\\d+\\.png$"));
    const QDateTime leftoverBefore = QDateTime::currentDateTimeUtc().addSecs(-leftoverAgeSeconds);
    // Newest first, so the first entry met of an id is the one to keep.
    const QFileInfoList entries = QDir(folder_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Time);
    QSet<QString> seen;
    QFileInfoList kept;
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const QRegularExpressionMatch match = entryName.match(name);
        bool keep = match.hasMatch() && ids.contains(match.captured(1)) && !seen.contains(match.captured(1));
        if (keep)
            seen.insert(match.captured(1));
        // A hidden name may be a write under way; only an old one is left behind.
        if (!match.hasMatch() && name.startsWith(u'.') && entry.lastModified() > leftoverBefore)
            keep = true;
        if (keep && !entry.isSymLink())
            kept.push_back(entry);
        else
            QFile::remove(entry.filePath());
    }
    qint64 total = 0;
    for (const QFileInfo &entry : kept)
        total += entry.size();
    while (total > budget && !kept.isEmpty()) {
        total -= kept.back().size();
        QFile::remove(kept.back().filePath());
        kept.pop_back();
    }
}

} // namespace tessaloom
