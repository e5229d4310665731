// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/FileDescriptor.h"

#include "base/FileOps.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom {

// A moved-from object, or one given a failed open's -1, holds a negative value and closes nothing;
// the result of this close is dropped.
FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    // Without this guard a self-move would close the descriptor and then keep its number as if it
    // were still open.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        // Leaving -1 in `other` stops its destructor from closing the descriptor this object now
        // owns.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<void> FileDescriptor::close(const QString &path)
{
    const int fd = fd_;
    // The descriptor is given up before closing, so the destructor never closes the same number
    // again, whatever close reports.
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
            // An interrupted write wrote nothing, so the same bytes are sent again.
            if (errno == EINTR)
                continue;
            return fail(Error::posix(errno, path));
        }
        // A partial write only advances the span: for 10 bytes of which write takes 4, the next
        // pass writes the remaining 6.
        data = data.subspan(size_t(n));
    }
    return {};
}

Result<size_t> FileDescriptor::readSome(std::span<char> buffer, const QString &path) const
{
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        // A read of 0 bytes means end of file; it is returned as 0, not as an error.
        if (n >= 0)
            return size_t(n);
        if (errno != EINTR)
            return fail(Error::posix(errno, path));
    }
}

void syncFolder(const QString &folder)
{
    // O_DIRECTORY makes the open fail on anything but a folder; a failed open or fsync is silently
    // ignored.
    const FileDescriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isValid())
        ::fsync(fd.get());
}

void removeLeftoverFiles(const QString &folder, const QRegularExpression &name)
{
    removeLeftoverFiles(QFile::encodeName(folder), name);
}

void removeLeftoverFiles(const QByteArray &folder, const QRegularExpression &name)
{
    const auto entries = FileOps::listNative(folder, FileOps::Link::follow);
    if (!entries)
        return;
    for (const QByteArray &entry : *entries) {
        // The names looked for are plain ASCII, so a name that is not UTF-8 never matches.
        if (!name.match(QString::fromUtf8(entry)).hasMatch())
            continue;
        // The path is built from the listed bytes, so the entry unlinked is exactly the one
        // listed. An entry that vanished meanwhile, or whose status cannot be read, counts as
        // missing and is skipped.
        const QByteArray path = folder + '/' + entry;
        // Links and other kinds of entries are never touched.
        if (FileOps::status(path).value_or(FileOps::Status{}).kind == FileOps::Kind::file)
            ::unlink(path.constData());
    }
}

} // namespace tessaloom
