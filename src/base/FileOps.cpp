// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/FileOps.h"

#include <QDir>
#include <QFile>

#include <cerrno>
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

} // namespace

Result<Kind> kindOf(const QString &path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return Kind::missing;
        return fail(Error::posix(errno, path));
    }
    if (S_ISLNK(info.st_mode))
        return Kind::symlink;
    if (S_ISDIR(info.st_mode))
        return Kind::directory;
    if (S_ISREG(info.st_mode))
        return Kind::file;
    return Kind::other;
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

Result<QStringList> list(const QString &folder)
{
    DirHandle dir(::opendir(native(folder).constData()));
    if (!dir)
        return fail(Error::posix(errno, folder));
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return fail(Error::posix(errno, folder));
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.append(QFile::decodeName(name));
    }
    return names;
}

Result<void> removeTree(const QString &path)
{
    const auto kind = kindOf(path);
    if (!kind)
        return fail(kind.error());
    if (*kind == Kind::missing)
        return fail(Error::posix(ENOENT, path));
    if (*kind == Kind::directory) {
        const auto names = list(path);
        if (!names)
            return fail(names.error());
        for (const QString &name : *names) {
            if (auto removed = removeTree(path + u'/' + name); !removed)
                return removed;
        }
        if (::rmdir(native(path).constData()) != 0)
            return fail(Error::posix(errno, path));
        return {};
    }
    if (::unlink(native(path).constData()) != 0)
        return fail(Error::posix(errno, path));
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
        const auto n = fd.readSome(buffer, path);
        if (!n)
            return fail(n.error());
        if (*n == 0)
            return content;
        content.append(buffer, qsizetype(*n));
    }
}

} // namespace tessaloom::FileOps
