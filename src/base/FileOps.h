// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "base/FileDescriptor.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tessaloom::FileOps {

// Small POSIX file-system helpers shared by the storage code. They report failures as
// "POSIX" errors carrying errno and the path, which Qt's own folder helpers do not.
// Called from the main thread by CapturePaths and CaptureStore.
//
// Paths come as text (QString) where callers build them from settings and ids, or as
// native paths (QByteArray): the file system's own bytes. Names read from a folder
// need not be UTF-8, and a name decoded to text and encoded again is a different name,
// so code that lists a folder and then works on its entries uses the native forms.
//
// Inside the folders this program owns, nothing is followed when it is a link: the
// helpers that say "without following" refuse a link at the end of the path with a
// "Tessaloom.File" readUnsupportedScheme error, and refuse pipes, devices and sockets
// where a regular file is expected with featureUnsupported.

// What is at a path, without following a symbolic link at its end.
enum class Kind { missing, file, directory, symlink, other };
Result<Kind> kindOf(const QString &path);

// What the file system says about one object: its kind, its identity (device and
// inode) and what a write changes (size, modification and status-change times).
struct Status {
    Kind kind = Kind::missing;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    // The same file-system object, however it was reached: equal device and inode.
    // Two paths that differ as text can name one object through links or mounts.
    bool isSameFileAs(const Status &other) const
    {
        return kind != Kind::missing && other.kind != Kind::missing && device == other.device && inode == other.inode;
    }
    // The same object, not written to since `earlier` was taken, as far as size and
    // the file system's clock tell.
    bool isUnchangedSince(const Status &earlier) const
    {
        return isSameFileAs(earlier) && size == earlier.size && modifiedNs == earlier.modifiedNs
               && changedNs == earlier.changedNs;
    }
};
// The object at `path` without following a link at its end (a link is described
// itself); nothing there is a Status of kind `missing`, not an error.
Result<Status> status(const QByteArray &path);
// The same, following links: what a path leads to.
Result<Status> followedStatus(const QByteArray &path);
// The object an open descriptor refers to; `path` only names it in errors.
Result<Status> status(const FileDescriptor &fd, const QByteArray &path);

// Creates `folder` and any missing parents. An existing folder, or a symbolic link to
// one, is fine; anything else in the way fails with ENOTDIR or EEXIST. For roots the
// user may have placed elsewhere with a link.
Result<void> makeFolders(const QString &folder);
// Creates the single folder `folder`, whose parent must exist, without following: an
// existing real folder is fine, a link (even to a folder) is refused, and a file or
// other entry in the way fails with ENOTDIR.
Result<void> makeFolder(const QByteArray &folder);

// The names directly inside `folder` in the order the file system lists them, hidden
// entries included, "." and ".." left out. A link to a folder is listed.
Result<QStringList> list(const QString &folder);
// The same as the file system's bytes. `folder` is not followed when it is a link,
// unless `link` says so (for roots the user may have placed elsewhere).
enum class Link { refuse, follow };
Result<QList<QByteArray>> listNative(const QByteArray &folder, Link link = Link::refuse);

// Removes `path` and, when it is a real folder, everything inside it. A symbolic link is
// removed itself and never followed, so removal cannot reach outside the tree. Names
// inside are handled as bytes, so any name the file system holds is removed.
Result<void> removeTree(const QString &path);
Result<void> removeTree(const QByteArray &path);

// The whole content of a file, following links; for files outside the owned folders.
Result<QByteArray> read(const QString &path);

// Opens an existing regular file for reading without following a link at the end of
// `path`, and without ever waiting: a pipe is opened non-blocking and then refused, so
// a FIFO with no writer cannot hang the caller.
Result<FileDescriptor> openRegular(const QByteArray &path);
// The content of a regular file opened as openRegular() does, of at most `limit` bytes.
// A larger file, or one that grows past `limit` while it is read, fails with EFBIG
// before more than `limit` bytes are held, so no file can exhaust memory.
Result<QByteArray> readRegular(const QString &path, qint64 limit);

// Moves the file or folder `from` to `to` only when nothing is at `to`, so something
// that appeared there meanwhile is never replaced: 0 on success, else the errno value
// (EEXIST when something is there). File systems without RENAME_NOREPLACE get a hard
// link (files) or a check and a plain rename (folders).
int moveWithoutReplacing(const QByteArray &from, const QByteArray &to);

} // namespace tessaloom::FileOps
