#include "platform/AtomicFile.h"

#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom::AtomicFile {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release() { int fd = fd_; fd_ = -1; return fd; }
private:
    int fd_;
};

Result<void> writeAll(int fd, std::span<const char> data, const QString &path)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::posix(errno, path));
        }
        data = data.subspan(size_t(n));
    }
    return {};
}

} // namespace

Result<void> write(const QString &path, const std::function<Result<void>(const Sink &)> &produce)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const QString temporary = folder + QStringLiteral("/.") + target.fileName() + QStringLiteral(".tmp-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray temporaryName = QFile::encodeName(temporary);

    Fd fd(::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return fail(Error::posix(errno, path));

    auto discard = [&](Error error) {
        ::close(fd.release());
        ::unlink(temporaryName.constData());
        return fail(std::move(error));
    };

    const Sink sink = [&](std::span<const char> bytes) { return writeAll(fd.get(), bytes, path); };
    if (auto produced = produce(sink); !produced)
        return discard(produced.error());
    if (::fsync(fd.get()) != 0)
        return discard(Error::posix(errno, path));
    if (::close(fd.release()) != 0) {
        const int saved = errno;
        ::unlink(temporaryName.constData());
        return fail(Error::posix(saved, path));
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int saved = errno;
        ::unlink(temporaryName.constData());
        return fail(Error::posix(saved, path));
    }
    // The rename is durable only once the folder entry is on disk. A folder that
    // cannot be synced (some network file systems) still holds the complete file.
    if (Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
        ::fsync(dir.get());
    return {};
}

Result<void> write(const QString &path, std::span<const char> data)
{
    return write(path, [data](const Sink &sink) { return sink(data); });
}

} // namespace tessaloom::AtomicFile
