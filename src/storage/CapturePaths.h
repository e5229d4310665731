// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tessaloom {

// The storage layout in the user's Downloads folder and the careful file work around
// it: proving a folder writable, naming new recordings, hashing files, and moving the
// data of the older location into Downloads without losing a byte (every copied file is
// verified by SHA-256 before its source is removed; a conflicting file at the
// destination stops the migration and keeps the source).
//
// Stateless; called on the main thread by the capture store, the capture service and
// the recording session. Every operation is synchronous and returns the first error it
// meets: "POSIX" errors with errno for file-system failures, "Tessaloom.File" kinds for
// symbolic links (readUnsupportedScheme) and bad copies (readCorruptFile), and
// "Tessaloom.Migration" code 1 for a conflicting file.
namespace CapturePaths {

// The user's Downloads folder (XDG user dirs, else ~/Downloads).
QString downloadsFolder();
// Downloads / "Tessaloom/History": the capture history root.
QString historyRoot();
// Downloads / "Tessaloom/Recordings": the working folder of recordings.
QString recordingsFolder();
// ~/.local/share/Tessaloom: where older versions kept history and recordings.
QString legacyFolder();

// Creates `folder` with its missing parents and proves it writable by creating (never
// overwriting) and removing an empty ".tessaloom-<UUID>" probe file. Probes left by a
// process killed in between are removed first.
Result<void> prepare(const QString &folder);

// A path in Downloads where nothing exists yet: "Recording-yyyy-MM-dd-HHmmss.mp4", or
// with "-1", "-2", ... before ".mp4" when taken. Nothing is created, so two callers in
// the same second may be handed the same name.
QString uniqueRecording();
QString uniqueRecording(const QString &folder, const QDateTime &when);

// SHA-256 of the file's bytes, read in 1 MiB chunks so memory stays flat.
Result<QByteArray> digest(const QString &file);

// Moves one file or folder tree with verification. A missing source, or a source that
// is the destination, is a success with nothing done. Sources are removed only after
// the whole tree was copied and verified; an interrupted run resumes, because an
// existing destination file is verified instead of copied.
Result<void> migrate(const QString &source, const QString &destination);

// Prepares the history root and recordings folder, then migrates every UUID-named
// entry of the legacy folder into the history and its "Recordings" entry into the
// recordings folder; other entries and the legacy folder itself stay. The overload
// takes the two folders, for tests.
Result<void> migrateLegacy();
Result<void> migrateLegacy(const QString &legacy, const QString &downloads);

// The error of a destination file whose content differs from its source.
Error conflictError(const QString &destination);

} // namespace CapturePaths
} // namespace tessaloom
