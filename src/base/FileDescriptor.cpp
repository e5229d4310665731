// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom {

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Result<void> FileDescriptor::close(const QString &path)
{
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return fail(Error::posix(errno, path));
    return {};
}

Result<void> FileDescriptor::writeAll(std::span<const char> data, const QString &path) const
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::posix(errno, path));
        }
        data = data.subspan(size_t(n));
    }
    return {};
}

Result<size_t> FileDescriptor::readSome(std::span<char> buffer, const QString &path) const
{
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0)
            return size_t(n);
        if (errno != EINTR)
            return fail(Error::posix(errno, path));
    }
}

void syncFolder(const QString &folder)
{
    const FileDescriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isValid())
        ::fsync(fd.get());
}

void removeLeftoverFiles(const QString &folder, const QRegularExpression &name)
{
    const QDir dir(folder);
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
    for (const QString &entry : entries) {
        if (!name.match(entry).hasMatch())
            continue;
        struct stat info;
        const QByteArray native = QFile::encodeName(dir.filePath(entry));
        if (::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(native.constData());
    }
}

} // namespace tessaloom
