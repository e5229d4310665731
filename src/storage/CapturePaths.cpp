// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/CapturePaths.h"

#include "record/CaptureRecord.h"
#include "base/FileOps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessaloom::CapturePaths {
namespace {

using FileOps::Kind;

constexpr qsizetype chunkSize = 1024 * 1024;

const QString migrationPrefix = QStringLiteral(".migration-");
const QString probePrefix = QStringLiteral(".tessaloom-");

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Reads `fd` to its end in chunks of at most 1 MiB, hashing every chunk with SHA-256
// and handing it to `each` (when given).
Result<QByteArray> hashChunks(const FileDescriptor &fd, const QString &path,
                              const std::function<Result<void>(std::span<const char>)> &each = {})
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(chunkSize);
    for (;;) {
        const auto n = fd.readSome(buffer, path);
        if (!n)
            return fail(n.error());
        if (*n == 0)
            return hash.result();
        hash.addData(QByteArrayView(buffer.data(), qsizetype(*n)));
        if (each) {
            if (auto handled = each(std::span<const char>(buffer.data(), *n)); !handled)
                return fail(handled.error());
        }
    }
}

// Copies `source` into the new file `temporary`, synced to disk, keeping the source's
// permission bits and times. Returns the SHA-256 of the bytes read from the source,
// so the source need not be read a second time to verify the copy.
Result<QByteArray> copyToTemporary(const QString &source, const QString &temporary)
{
    const FileDescriptor in(::open(native(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return fail(Error::posix(errno, source));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        return fail(Error::posix(errno, source));
    FileDescriptor out(::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return fail(Error::posix(errno, temporary));

    const auto sourceDigest =
        hashChunks(in, source, [&](std::span<const char> chunk) { return out.writeAll(chunk, temporary); });
    if (!sourceDigest)
        return fail(sourceDigest.error());
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(out.get(), times);
    ::fchmod(out.get(), info.st_mode & 07777);
    if (::fsync(out.get()) != 0)
        return fail(Error::posix(errno, temporary));
    if (auto closed = out.close(temporary); !closed)
        return fail(closed.error());
    return sourceDigest;
}

// Moves `from` to `to` only when nothing is at `to`, so a file that appeared meanwhile
// is never replaced. EEXIST tells the caller that something is there.
int moveWithoutReplacing(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: a hard link fails just the same when the
    // target exists.
    if (::link(native(from).constData(), native(to).constData()) == 0) {
        ::unlink(native(from).constData());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP)
        return errno;
    if (auto kind = FileOps::kindOf(to); !kind || *kind != Kind::missing)
        return EEXIST;
    return ::rename(native(from).constData(), native(to).constData()) == 0 ? 0 : errno;
}

// A process killed between creating one of its short-lived files (a ".migration-"
// copy, a ".tessaloom-" probe) and removing or renaming it leaves the file behind; the
// next run clears such files, recognised by prefix and UUID, from the folders it works in.
void removeLeftovers(const QString &folder, const QString &prefix)
{
    removeLeftoverFiles(folder, QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)
                                                   + upperUuidPattern + QStringLiteral("$")));
}

Result<void> verifySame(const QString &source, const QString &destination)
{
    const auto sourceDigest = digest(source);
    if (!sourceDigest)
        return fail(sourceDigest.error());
    const auto destinationDigest = digest(destination);
    if (!destinationDigest)
        return fail(destinationDigest.error());
    if (*sourceDigest != *destinationDigest)
        return fail(conflictError(destination));
    return {};
}

Result<void> copyFileVerified(const QString &source, const QString &destination)
{
    const auto existing = FileOps::kindOf(destination);
    if (!existing)
        return fail(existing.error());
    if (*existing != Kind::missing)
        return verifySame(source, destination);

    const QString folder = QFileInfo(destination).absolutePath();
    const QString temporary = folder + u'/' + migrationPrefix + canonicalUuidText(QUuid::createUuid());
    auto copyAndMove = [&]() -> Result<bool> {
        const auto sourceDigest = copyToTemporary(source, temporary);
        if (!sourceDigest)
            return fail(sourceDigest.error());
        const auto copyDigest = digest(temporary);
        if (!copyDigest)
            return fail(copyDigest.error());
        if (*copyDigest != *sourceDigest)
            return fail(Error::file(FileErrorCode::readCorruptFile, source));
        if (const int error = moveWithoutReplacing(temporary, destination); error != 0) {
            if (error == EEXIST)
                return false;
            return fail(Error::posix(error, destination));
        }
        syncFolder(folder);
        return true;
    };
    const auto moved = copyAndMove();
    // Whatever happened, the temporary copy must not stay; after a move it is gone.
    ::unlink(native(temporary).constData());
    if (!moved)
        return fail(moved.error());
    // The verified copy is now the destination. Only a file that appeared there while
    // copying is compared with the source.
    return *moved ? Result<void>() : verifySame(source, destination);
}

Result<void> copyVerified(const QString &source, const QString &destination)
{
    const auto kind = FileOps::kindOf(source);
    if (!kind)
        return fail(kind.error());
    switch (*kind) {
    case Kind::missing:
        return fail(Error::posix(ENOENT, source));
    case Kind::symlink:
        return fail(Error::file(FileErrorCode::readUnsupportedScheme, source));
    case Kind::other:
        // Pipes and devices would block or never end when read.
        return fail(Error::file(FileErrorCode::featureUnsupported, source));
    case Kind::file:
        return copyFileVerified(source, destination);
    case Kind::directory:
        break;
    }
    if (auto made = FileOps::makeFolders(destination); !made)
        return made;
    removeLeftovers(destination, migrationPrefix);
    const auto names = FileOps::list(source);
    if (!names)
        return fail(names.error());
    for (const QString &name : *names) {
        if (auto copied = copyVerified(source + u'/' + name, destination + u'/' + name); !copied)
            return copied;
    }
    return {};
}

QString standardised(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

} // namespace

QString downloadsFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Without any lookup result (no HOME), ~/Downloads is the conventional place.
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/Downloads");
    return folder;
}

QString historyRoot() { return downloadsFolder() + QStringLiteral("/Tessaloom/History"); }

QString recordingsFolder() { return downloadsFolder() + QStringLiteral("/Tessaloom/Recordings"); }

QString legacyFolder()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Tessaloom");
}

Result<void> prepare(const QString &folder)
{
    if (auto made = FileOps::makeFolders(folder); !made)
        return made;
    removeLeftovers(folder, probePrefix);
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

Result<QByteArray> digest(const QString &file)
{
    const FileDescriptor fd(::open(native(file).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(Error::posix(errno, file));
    return hashChunks(fd, file);
}

Result<void> migrate(const QString &source, const QString &destination)
{
    const auto kind = FileOps::kindOf(source);
    if (!kind)
        return fail(kind.error());
    if (*kind == Kind::missing || standardised(source) == standardised(destination))
        return {};
    if (*kind == Kind::symlink)
        return fail(Error::file(FileErrorCode::readUnsupportedScheme, source));

    if (*kind != Kind::directory) {
        removeLeftovers(QFileInfo(destination).absolutePath(), migrationPrefix);
        if (auto copied = copyVerified(source, destination); !copied)
            return copied;
        if (::unlink(native(source).constData()) != 0)
            return fail(Error::posix(errno, source));
        syncFolder(QFileInfo(source).absolutePath());
        return {};
    }

    if (auto made = FileOps::makeFolders(destination); !made)
        return made;
    const auto names = FileOps::list(source);
    if (!names)
        return fail(names.error());
    // The whole tree is copied and verified before anything of the source goes.
    if (auto copied = copyVerified(source, destination); !copied)
        return copied;
    for (const QString &name : *names) {
        if (auto removed = FileOps::removeTree(source + u'/' + name); !removed)
            return removed;
    }
    if (::rmdir(native(source).constData()) != 0)
        return fail(Error::posix(errno, source));
    syncFolder(QFileInfo(source).absolutePath());
    return {};
}

Result<void> migrateLegacy() { return migrateLegacy(legacyFolder(), downloadsFolder()); }

Result<void> migrateLegacy(const QString &legacy, const QString &downloads)
{
    const QString history = downloads + QStringLiteral("/Tessaloom/History");
    const QString recordings = downloads + QStringLiteral("/Tessaloom/Recordings");
    if (auto prepared = prepare(history); !prepared)
        return prepared;
    if (auto prepared = prepare(recordings); !prepared)
        return prepared;

    const auto kind = FileOps::kindOf(legacy);
    if (!kind)
        return fail(kind.error());
    if (*kind == Kind::missing)
        return {};
    const auto names = FileOps::list(legacy);
    if (!names)
        return fail(names.error());
    for (const QString &name : *names) {
        Result<void> moved;
        if (parseUuid(name))
            moved = migrate(legacy + u'/' + name, history + u'/' + name);
        else if (name == QStringLiteral("Recordings"))
            moved = migrate(legacy + u'/' + name, recordings);
        if (!moved)
            return moved;
    }
    return {};
}

Error conflictError(const QString &destination)
{
    return Error(ErrorDomain::migration, 1,
                 QStringLiteral("A conflicting file exists at ") + destination
                     + QStringLiteral(". Original data was kept."));
}

} // namespace tessaloom::CapturePaths
