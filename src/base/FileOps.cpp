// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/FileOps.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom::FileOps {
namespace {

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

QByteArray native(const QString &path) { return QFile::encodeName(path); }
QString shown(const QByteArray &path) { return QFile::decodeName(path); }

Kind kindOfMode(mode_t mode)
{
    if (S_ISLNK(mode))
        return Kind::symlink;
    if (S_ISDIR(mode))
        return Kind::directory;
    if (S_ISREG(mode))
        return Kind::file;
    return Kind::other;
}

qint64 nanoseconds(const timespec &time) { return qint64(time.tv_sec) * 1000000000 + time.tv_nsec; }

Status statusOf(const struct stat &info)
{
    return Status{kindOfMode(info.st_mode), quint64(info.st_dev),      quint64(info.st_ino),
                  qint64(info.st_size),     nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// Opening with O_NOFOLLOW fails on a link with ELOOP, or with ENOTDIR when a folder
// was asked for; the caller is told that links are not followed rather than the
// system's "too many levels of symbolic links" or "not a directory".
Error openError(int errnum, const QByteArray &path)
{
    struct stat info {};
    if ((errnum == ELOOP || errnum == ENOTDIR) && ::lstat(path.constData(), &info) == 0 && S_ISLNK(info.st_mode))
        return Error::file(FileErrorCode::readUnsupportedScheme, shown(path));
    return Error::posix(errnum, shown(path));
}

// stat or lstat of `path`; nothing there is a Status of kind `missing`.
Result<Status> statusAt(const QByteArray &path, int (*look)(const char *, struct stat *))
{
    struct stat info {};
    if (look(path.constData(), &info) != 0) {
        if (errno == ENOENT)
            return Status{};
        return fail(Error::posix(errno, shown(path)));
    }
    return statusOf(info);
}

} // namespace

Result<Kind> kindOf(const QString &path) { return TRY(status(native(path))).kind; }

Result<Status> status(const QByteArray &path) { return statusAt(path, ::lstat); }

Result<Status> followedStatus(const QByteArray &path) { return statusAt(path, ::stat); }

Result<Status> status(const FileDescriptor &fd, const QByteArray &path)
{
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(Error::posix(errno, shown(path)));
    return statusOf(info);
}

Result<void> makeFolders(const QString &folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    if (struct stat info{}; ::stat(native(clean).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return {};
    // Walk down from the root so each missing level is created in turn; the error of
    // the first level that cannot be made is the one worth reporting.
    qsizetype next = 1;
    while (next <= clean.size()) {
        qsizetype slash = clean.indexOf(u'/', next);
        if (slash < 0)
            slash = clean.size();
        const QString level = clean.left(slash);
        next = slash + 1;
        if (::mkdir(native(level).constData(), 0755) == 0)
            continue;
        // mkdir fails for levels that already exist (EEXIST, or EACCES above the
        // user's own folders); those are fine as long as they are folders.
        const int saved = errno;
        struct stat info {};
        if (::stat(native(level).constData(), &info) != 0)
            return fail(Error::posix(saved, level));
        if (!S_ISDIR(info.st_mode))
            return fail(Error::posix(ENOTDIR, level));
    }
    return {};
}

Result<void> makeFolder(const QByteArray &folder)
{
    if (::mkdir(folder.constData(), 0755) == 0)
        return {};
    const int saved = errno;
    // mkdir never follows a link at the end of its path: it fails with EEXIST, and
    // lstat then tells what is in the way.
    const Status existing = TRY(status(folder));
    switch (existing.kind) {
    case Kind::directory:
        return {};
    case Kind::symlink:
        return fail(Error::file(FileErrorCode::readUnsupportedScheme, shown(folder)));
    case Kind::missing:
        return fail(Error::posix(saved, shown(folder)));
    case Kind::file:
    case Kind::other:
        break;
    }
    return fail(Error::posix(ENOTDIR, shown(folder)));
}

Result<QStringList> list(const QString &folder)
{
    QStringList names;
    DirHandle dir(::opendir(native(folder).constData()));
    if (!dir)
        return fail(Error::posix(errno, folder));
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return fail(Error::posix(errno, folder));
            return names;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
}

Result<QList<QByteArray>> listNative(const QByteArray &folder, Link link)
{
    const int fd =
        ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == Link::refuse ? O_NOFOLLOW : 0));
    if (fd < 0)
        return fail(openError(errno, folder));
    // fdopendir takes the descriptor over; closedir closes it.
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        const int saved = errno;
        ::close(fd);
        return fail(Error::posix(saved, shown(folder)));
    }
    QList<QByteArray> names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return fail(Error::posix(errno, shown(folder)));
            return names;
        }
        QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(std::move(name));
    }
}

Result<void> removeTree(const QString &path) { return removeTree(native(path)); }

Result<void> removeTree(const QByteArray &path)
{
    const Kind kind = TRY(status(path)).kind;
    if (kind == Kind::missing)
        return fail(Error::posix(ENOENT, shown(path)));
    if (kind == Kind::directory) {
        for (const QByteArray &name : TRY(listNative(path)))
            TRY(removeTree(path + '/' + name));
        if (::rmdir(path.constData()) != 0)
            return fail(Error::posix(errno, shown(path)));
        return {};
    }
    if (::unlink(path.constData()) != 0)
        return fail(Error::posix(errno, shown(path)));
    return {};
}

Result<QByteArray> read(const QString &path)
{
    const FileDescriptor fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(Error::posix(errno, path));
    QByteArray content;
    char buffer[64 * 1024];
    for (;;) {
        const size_t n = TRY(fd.readSome(buffer, path));
        if (n == 0)
            return content;
        content.append(buffer, qsizetype(n));
    }
}

Result<FileDescriptor> openRegular(const QByteArray &path)
{
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isValid())
        return fail(openError(errno, path));
    if (TRY(status(fd, path)).kind != Kind::file)
        return fail(Error::file(FileErrorCode::featureUnsupported, shown(path)));
    return fd;
}

Result<QByteArray> readRegular(const QString &path, qint64 limit)
{
    const FileDescriptor fd = TRY(openRegular(native(path)));
    const qint64 size = TRY(status(fd, native(path))).size;
    if (size > limit)
        return fail(Error::posix(EFBIG, path));
    // The size is only a hint for the buffer: the file may grow or shrink while it is
    // read, and one byte past the limit is enough to know it is too large.
    QByteArray content(qsizetype(size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (filled > limit)
                return fail(Error::posix(EFBIG, path));
            content.resize(qsizetype(std::min<qint64>(limit + 1, qint64(filled) * 2 + 64 * 1024)));
        }
        const size_t n =
            TRY(fd.readSome(std::span<char>(content.data() + filled, size_t(content.size() - filled)), path));
        if (n == 0)
            break;
        filled += qsizetype(n);
    }
    content.truncate(filled);
    return content;
}

int moveWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: a hard link fails just the same when the
    // target exists.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP)
        return errno;
    if (auto existing = status(to); !existing || existing->kind != Kind::missing)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

} // namespace tessaloom::FileOps
