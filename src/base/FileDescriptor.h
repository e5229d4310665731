// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QString>

class QRegularExpression;

#include <span>
#include <utility>

namespace tessaloom {

// Owns a POSIX file descriptor and closes it when it goes out of scope. Callers that
// must know whether closing worked (after writing) call close() themselves.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;

    int get() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }
    // Writes all of `data`, retrying interrupted and partial writes; a failure is
    // reported as a "POSIX" error naming `path`.
    Result<void> writeAll(std::span<const char> data, const QString &path) const;
    // Reads what is available into `buffer`, retrying interrupted reads; 0 at the end
    // of the file. A failure is reported as a "POSIX" error naming `path`.
    Result<size_t> readSome(std::span<char> buffer, const QString &path) const;
    // Closes now; a failure is reported as a "POSIX" error naming `path`.
    Result<void> close(const QString &path);

private:
    int fd_;
};

// Syncs a folder's entries to disk, so a rename or removal inside it survives a power
// loss. Folders that cannot be synced (some network file systems) are not an error.
void syncFolder(const QString &folder);

// The text of a regular expression for a UUID in canonical upper-case form; the short-
// lived files this program makes carry one in their names.
inline const QString upperUuidPattern = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// Removes the regular files directly inside `folder` whose whole name matches `name`:
// the short-lived files a process killed mid-way leaves behind. Links and other kinds
// of entries are never touched; failures are ignored, the files being mere leftovers.
// `folder` may be given as the file system's bytes, for folders whose names came from a
// listing (see FileOps).
void removeLeftoverFiles(const QString &folder, const QRegularExpression &name);
void removeLeftoverFiles(const QByteArray &folder, const QRegularExpression &name);

} // namespace tessaloom
