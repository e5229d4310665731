// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "base/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessaloom {

// An exclusive advisory lock (flock) on one file, held for the life of the object and
// freed by the kernel when the process ends, however it ends, so nothing stale is left
// to clear. The holder may leave a short note in the file (who holds it, how to reach
// it) for the process that finds the lock taken.
//
// Used by whoever needs a process-wide claim on a folder; any thread, one owner.
class LockFile {
public:
    // Takes the lock on `path` without waiting: created with mode 0600 when missing and
    // never through a link. Nothing when another process (or another descriptor of this
    // one) holds it.
    static Result<std::optional<LockFile>> take(const QString &path);

    // Replaces the note in the file.
    Result<void> publish(const QByteArray &note);
    // The note left in the file at `path` (empty when there is none or it cannot be
    // read); at most a few kilobytes, so a strange file costs nothing.
    static QByteArray note(const QString &path);

    const QString &path() const { return path_; }

private:
    LockFile(FileDescriptor fd, QString path) : fd_(std::move(fd)), path_(std::move(path)) {}

    FileDescriptor fd_;
    QString path_;
};

} // namespace tessaloom
