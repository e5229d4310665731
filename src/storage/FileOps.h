#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessaloom::FileOps {

// Small POSIX file-system helpers shared by the storage code. They report failures as
// "POSIX" errors carrying errno and the path, which Qt's own folder helpers do not.
// Called from the main thread by CapturePaths and CaptureStore.

// Owns a file descriptor and closes it when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // Closes now, for callers that must know whether closing worked (after writing).
    Result<void> close(const QString &path);

private:
    int fd_;
};

// What is at a path, without following a symbolic link at its end.
enum class Kind { missing, file, directory, symlink, other };
Result<Kind> kindOf(const QString &path);

// Creates `folder` and any missing parents. An existing folder, or a symbolic link to
// one, is fine; anything else in the way fails with ENOTDIR or EEXIST.
Result<void> makeFolders(const QString &folder);

// The names directly inside `folder` in the order the file system lists them, hidden
// entries included, "." and ".." left out.
Result<QStringList> list(const QString &folder);

// Removes `path` and, when it is a real folder, everything inside it. A symbolic link is
// removed itself and never followed, so removal cannot reach outside the tree.
Result<void> removeTree(const QString &path);

// The whole content of a file.
Result<QByteArray> read(const QString &path);

// Syncs a folder's entries to disk, so a rename or removal inside it survives a power
// loss. Folders that cannot be synced (some network file systems) are not an error.
void syncFolder(const QString &folder);

} // namespace tessaloom::FileOps
