// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <span>

namespace tessaloom {

// Writes files so that a reader, or a process killed at any moment, sees either the
// old file or the complete new one, never a partial file: the data goes to a
// temporary file in the same folder, is flushed and synced to disk, is renamed over
// the target, and the folder itself is synced so the rename survives a power loss.
// Every file the storage layer writes goes through here. Safe to call from any thread.
namespace AtomicFile {

Result<void> write(const QString &path, std::span<const char> data);
inline Result<void> write(const QString &path, const QByteArray &data)
{
    return write(path, std::span<const char>(data.constData(), size_t(data.size())));
}

// For producers that stream their output (large encoders): `produce` gets a sink that
// appends bytes to the temporary file; the target is replaced only when `produce`
// succeeds and every byte reached the disk.
using Sink = std::function<Result<void>(std::span<const char>)>;
Result<void> write(const QString &path, const std::function<Result<void>(const Sink &)> &produce);

// For writers that decide only at the last moment whether the new file still belongs
// at `path` (a newer version may have been asked for meanwhile): once every byte is on
// disk, `replace` is called with the rename that puts the file in place, and may hold a
// lock around it. When `replace` does not call it, the temporary file is removed and
// nothing changes; its result is returned either way.
using Rename = std::function<Result<void>()>;
Result<void> write(const QString &path, const std::function<Result<void>(const Sink &)> &produce,
                   const std::function<Result<void>(const Rename &)> &replace);

// Removes the temporary files that writes into `folder` left behind when the process
// was killed mid-write. Only names of exactly the form write() uses are touched, and
// only regular files. Must not run while another thread writes into the same folder.
void removeLeftovers(const QString &folder);

} // namespace AtomicFile
} // namespace tessaloom
