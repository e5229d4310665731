// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "base/FileDescriptor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessaloom::FileOps {

// Small POSIX file-system helpers shared by the storage code. They report failures as
// "POSIX" errors carrying errno and the path, which Qt's own folder helpers do not.
// Called from the main thread by CapturePaths and CaptureStore.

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

} // namespace tessaloom::FileOps
