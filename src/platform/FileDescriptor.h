#pragma once

#include "platform/Error.h"

#include <QString>

#include <span>

namespace tessaloom {

// Owns a POSIX file descriptor and closes it when it goes out of scope. Callers that
// must know whether closing worked (after writing) call close() themselves.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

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

} // namespace tessaloom
