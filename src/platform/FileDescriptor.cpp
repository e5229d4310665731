/*
 * Implements FileDescriptor's closing, writing and reading on POSIX calls, retrying any call that
 * a signal interrupts (EINTR). syncFolder is what AtomicFile::write calls after its rename.
 */
#include "platform/FileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tessaloom {

// A close error here goes unreported; writers call close() first.
FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Result<void> FileDescriptor::close(const QString &path)
{
    const int fd = fd_;
    // fd_ is cleared before closing, so the destructor never closes the descriptor a second time,
    // even when close fails.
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
        // A partial write advances the span: with 10 bytes and write() returning 4, the next round
        // writes the remaining 6.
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
    // If opening or syncing fails, nothing is reported.
    const FileDescriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isValid())
        ::fsync(fd.get());
}

} // namespace tessaloom
