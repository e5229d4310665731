// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/LockFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom {
namespace {

// Caps both what publish() writes and what note() reads back.
constexpr qsizetype longestNote = 4096;

} // namespace

Result<std::optional<LockFile>> LockFile::take(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a link.
    FileDescriptor fd(::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isValid())
        return fail(Error::posix(errno, path));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(Error::posix(errno, path));
    // fstat checks the object actually opened, not what the path names now.
    if (!S_ISREG(info.st_mode))
        return fail(Error::posix(EINVAL, path));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means someone else holds the lock: that is an empty result, not an error,
        // and the descriptor is closed on return.
        if (errno == EWOULDBLOCK)
            return std::optional<LockFile>();
        return fail(Error::posix(errno, path));
    }
    return std::optional<LockFile>(LockFile(std::move(fd), path));
}

Result<void> LockFile::publish(const QByteArray &note)
{
    if (::ftruncate(fd_.get(), 0) != 0)
        return fail(Error::posix(errno, path_));
    // Truncating and then seeking back to the start ensures that a shorter note leaves no tail of
    // the previous one, and that each note starts at offset 0 even after an earlier publish.
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0)
        return fail(Error::posix(errno, path_));
    return fd_.writeAll(note.left(longestNote), path_);
}

QByteArray LockFile::note(const QString &path)
{
    // No lock is taken for reading; O_NONBLOCK keeps the open from hanging on a FIFO.
    const FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd.isValid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    QByteArray note(longestNote, Qt::Uninitialized);
    qsizetype filled = 0;
    // Stops at longestNote bytes, at end of file, or on a read error, keeping whatever was read so
    // far.
    while (filled < note.size()) {
        const Result<size_t> got = fd.readSome({note.data() + filled, size_t(note.size() - filled)}, path);
        if (!got || *got == 0)
            break;
        filled += qsizetype(*got);
    }
    note.truncate(filled);
    return note;
}

} // namespace tessaloom
