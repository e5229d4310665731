// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/AtomicFile.h"

#include "base/FileDescriptor.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tessaloom::AtomicFile {
namespace {

const QString temporaryMarker = QStringLiteral(".tmp-");

} // namespace

// The plain streaming form passes a `replace` that calls the rename at once, so the new file
// always goes in place once every byte is on disk.
Result<void> write(const QString &path, const std::function<Result<void>(const Sink &)> &produce)
{
    return write(path, produce, [](const Rename &rename) { return rename(); });
}

Result<void> write(const QString &path, const std::function<Result<void>(const Sink &)> &produce,
                   const std::function<Result<void>(const Rename &)> &replace)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    // For a target "/data/a.png" the temporary file is "/data/.a.png.tmp-" plus an upper-case
    // UUID: it is hidden by the leading dot, and it sits in the same folder so the rename stays
    // within one filesystem.
    const QString temporary = folder + QStringLiteral("/.") + target.fileName() + temporaryMarker
                              + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray temporaryName = QFile::encodeName(temporary);

    // O_EXCL makes the open fail rather than reuse a file that already has this name.
    FileDescriptor fd(::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.isValid())
        return fail(Error::posix(errno, path));

    // The close result is ignored so that the caller sees the first failure, not a later one.
    auto discard = [&](Error error) {
        (void)fd.close(path);
        ::unlink(temporaryName.constData());
        return fail(std::move(error));
    };

    const Sink sink = [&](std::span<const char> bytes) { return fd.writeAll(bytes, path); };
    if (auto produced = produce(sink); !produced)
        return discard(produced.error());
    // Syncing before the rename means a crash afterwards cannot leave a renamed but incomplete
    // file.
    if (::fsync(fd.get()) != 0)
        return discard(Error::posix(errno, path));
    // A failed close can mean data never reached the file, so it aborts like any write error.
    if (auto closed = fd.close(path); !closed) {
        ::unlink(temporaryName.constData());
        return fail(closed.error());
    }
    bool renamed = false;
    const Rename rename = [&]() -> Result<void> {
        if (::rename(temporaryName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
            return fail(Error::posix(errno, path));
        renamed = true;
        return {};
    };
    const Result<void> replaced = replace(rename);
    // `renamed` is false both when the rename failed and when `replace` never called it. Either
    // way the temporary file goes, and `replace`'s result, success included, is returned
    // unchanged.
    if (!renamed) {
        ::unlink(temporaryName.constData());
        return replaced;
    }
    // The rename is durable only once the folder entry is on disk.
    syncFolder(folder);
    return replaced;
}

Result<void> write(const QString &path, std::span<const char> data)
{
    return write(path, [data](const Sink &sink) { return sink(data); });
}

// `temporaryMarker` is shared with write(), so only names built the same way match. The pattern is
// anchored at both ends.
void removeLeftovers(const QString &folder)
{
    // Exactly the names write() makes: "." + target name + ".tmp-" + upper-case UUID.
    static const QRegularExpression leftover(QStringLiteral("^\\..+") + QRegularExpression::escape(temporaryMarker)
                                             + upperUuidPattern + QStringLiteral("$"));
    removeLeftoverFiles(folder, leftover);
}

} // namespace tessaloom::AtomicFile
