/*
 * Writes a file so that a reader sees either the old content or the whole new one: the bytes go to
 * a hidden, uniquely named temporary file in the same folder, which is synced, closed and renamed
 * over the target, and the folder is then synced. removeLeftovers deletes temporaries that a
 * killed writer left behind.
 */
#include "platform/AtomicFile.h"

#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom::AtomicFile {
namespace {

const QString temporaryMarker = QStringLiteral(".tmp-");

} // namespace

Result<void> write(const QString &path, const std::function<Result<void>(const Sink &)> &produce)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    // For a target "a.png" the temporary is ".a.png.tmp-" plus an upper-case UUID. It stays in the
    // target's folder, since rename() works only within one file system.
    const QString temporary = folder + QStringLiteral("/.") + target.fileName() + temporaryMarker
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray temporaryName = QFile::encodeName(temporary);

    // O_EXCL makes the open fail rather than reuse a name that already exists.
    FileDescriptor fd(::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.isValid())
        return fail(Error::posix(errno, path));

    // The close error is ignored here, so the error that caused the discard is the one reported.
    auto discard = [&](Error error) {
        (void)fd.close(path);
        ::unlink(temporaryName.constData());
        return fail(std::move(error));
    };

    const Sink sink = [&](std::span<const char> bytes) { return fd.writeAll(bytes, path); };
    if (auto produced = produce(sink); !produced)
        return discard(produced.error());
    // The data must be on disk before the rename makes the target name point at it.
    if (::fsync(fd.get()) != 0)
        return discard(Error::posix(errno, path));
    if (auto closed = fd.close(path); !closed) {
        ::unlink(temporaryName.constData());
        return fail(closed.error());
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        // errno is saved because unlink() may change it.
        const int saved = errno;
        ::unlink(temporaryName.constData());
        return fail(Error::posix(saved, path));
    }
    // The rename is durable only once the folder entry is on disk.
    syncFolder(folder);
    return {};
}

Result<void> write(const QString &path, std::span<const char> data)
{
    // A single span becomes a producer that hands it to the sink in one call.
    return write(path, [data](const Sink &sink) { return sink(data); });
}

void removeLeftovers(const QString &folder)
{
    // Exactly the names write() makes: "." + target name + ".tmp-" + upper-case UUID.
    static const QRegularExpression leftover(QStringLiteral(
        "^\\..+\\.tmp-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QDir dir(folder);
    // The wildcard only narrows the listing; the pattern above decides. lstat() then removes only
    // regular files, never a link or another kind of entry.
    const QStringList names = dir.entryList({QStringLiteral(".*") + temporaryMarker + QStringLiteral("*")},
                                            QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
    for (const QString &name : names) {
        if (!leftover.match(name).hasMatch())
            continue;
        struct stat info;
        const QByteArray native = QFile::encodeName(dir.filePath(name));
        if (::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(native.constData());
    }
}

} // namespace tessaloom::AtomicFile
