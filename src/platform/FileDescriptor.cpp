#include "platform/FileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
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

void syncFolder(const QString &folder)
{
    const FileDescriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isValid())
        ::fsync(fd.get());
}

} // namespace tessaloom
