// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/CapturePaths.h"

#include "base/FileOps.h"
#include "record/CaptureRecord.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tessaloom::CapturePaths {
namespace {

using FileOps::Kind;

const QString probePrefix = QStringLiteral(".tessaloom-");
// The folders Tessaloom keeps in Downloads, in the legacy data folder and in the cache.
const QString appFolder = QStringLiteral("Tessaloom");
const QString historyName = QStringLiteral("History");
const QString recordingsName = QStringLiteral("Recordings");

QByteArray native(const QString &path) { return QFile::encodeName(path); }

} // namespace

QString downloadsFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Without any lookup result (no HOME), ~/Downloads is the conventional place.
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/Downloads");
    return folder;
}

QString historyRoot() { return historyRoot(downloadsFolder()); }

QString historyRoot(const QString &downloads) { return downloads + u'/' + appFolder + u'/' + historyName; }

QString recordingsFolder() { return recordingsFolder(downloadsFolder()); }

QString recordingsFolder(const QString &downloads) { return downloads + u'/' + appFolder + u'/' + recordingsName; }

QString legacyFolder()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + u'/' + appFolder;
}

QString thumbnailFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/' + appFolder
           + QStringLiteral("/thumbnails");
}

Result<void> prepare(const QString &folder)
{
    if (auto made = FileOps::makeFolders(folder); !made)
        return made;
    // A process killed between creating its probe and removing it leaves the probe
    // behind; it is recognised by prefix and UUID.
    removeLeftoverFiles(native(folder), QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(probePrefix)
                                                           + upperUuidPattern + QStringLiteral("$")));
    const QString probe = folder + u'/' + probePrefix + canonicalUuidText(QUuid::createUuid());
    const int fd = ::open(native(probe).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(Error::posix(errno, folder));
    ::close(fd);
    // A probe already gone was cleared by another process preparing the same folder;
    // creating it was the proof that was needed.
    if (::unlink(native(probe).constData()) != 0 && errno != ENOENT)
        return fail(Error::posix(errno, probe));
    return {};
}

QString uniqueRecording() { return uniqueRecording(downloadsFolder(), QDateTime::currentDateTime()); }

QString uniqueRecording(const QString &folder, const QDateTime &when)
{
    const QString stem = folder + QStringLiteral("/Recording-") + when.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString candidate = stem + QStringLiteral(".mp4");
    for (int n = 1;; ++n) {
        // A path that cannot even be examined is handed out as it is: writing to it will
        // report the real problem, and looking further would never end.
        const auto kind = FileOps::kindOf(candidate);
        if (!kind || *kind == Kind::missing)
            return candidate;
        candidate = stem + u'-' + QString::number(n) + QStringLiteral(".mp4");
    }
}

} // namespace tessaloom::CapturePaths
