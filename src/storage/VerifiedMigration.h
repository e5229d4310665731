// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <stop_token>

namespace tessaloom {

// Moves the data of the older location into Downloads without losing a byte. Every
// copied file is verified by SHA-256; a source is removed only after the whole tree was
// copied and verified, and only while it is still exactly what was copied; a conflicting
// file at the destination stops the migration and keeps the source. Sameness is decided
// by device and inode, so a source is never removed because a link made its destination
// look like a copy of it. Inside the legacy folder and below a migration's destination
// nothing is followed when it is a link, nothing but regular files is read, and names
// are used as the file system's bytes.
//
// Stateless and safe to call from any thread: the capture store runs the legacy
// migration on a worker of its own. Every operation is synchronous and returns the
// first error it meets: "POSIX" errors with errno for file-system failures,
// "Tessaloom.File" kinds for symbolic links (readUnsupportedScheme), pipes and devices
// (featureUnsupported) and bad copies (readCorruptFile), and "Tessaloom.Migration"
// codes below.
namespace VerifiedMigration {

// Codes of the "Tessaloom.Migration" domain.
enum class MigrationErrorCode : int {
    // A different file already exists at the destination; the source was kept.
    conflict = 1,
    // A source was written to while it was being moved (a recording still being
    // appended to, a file added to a folder); it was kept and is moved at a later start.
    sourceChanged = 2,
    // One folder was reached both as a source and as its own destination (a mount or
    // link inside the tree); nothing was moved.
    sameFolder = 3,
    // The migration was asked to stop (the application is quitting); what was not moved
    // yet stays in the legacy folder and is moved at the next start.
    interrupted = 4,
};

// How a migration on a worker thread is stopped and what it tells on the way. The
// callbacks run on the migrating thread.
struct MigrationControl {
    // Ends the migration between two chunks of 1 MiB at the latest, leaving what a kill
    // at that moment would leave; it fails with the interrupted code.
    std::stop_token stop;
    // The legacy entries to move (record folders and the recordings folder) and how
    // many of them were dealt with (moved or failed): first (0, total), then after each.
    // Not called when there is nothing to move.
    std::function<void(int done, int total)> progress;
    // A record folder of this name now stands whole in the history.
    std::function<void(const QString &name)> recordMoved;
    // Called before each entry is moved, with its name; tests hold a migration here.
    std::function<void(const QString &name)> beforeEntry;
};

// SHA-256 of the bytes of a regular file, read in 1 MiB chunks so memory stays flat.
// A link at the end of `file` is not followed, and a pipe or device is refused.
Result<QByteArray> digest(const QString &file);

// Moves one file or folder tree with verification. A missing source, or a source that
// is the destination (the same path, or the same folder reached through a link), is a
// success with nothing done. The destination itself may be a link to a folder (a root
// the user placed elsewhere); nothing below it is followed. Sources are removed only
// after the whole tree was copied and verified, each file only when its size, times
// and digest are still those of the verified copy; an interrupted run resumes, because
// an existing destination file is verified instead of copied. A source that changed
// meanwhile is copied again, once more at most, then kept with a sourceChanged error.
Result<void> migrate(const QString &source, const QString &destination);

// Prepares the history root and recordings folder, then migrates every UUID-named
// entry of the legacy folder into the history and its "Recordings" entry into the
// recordings folder; other entries and the legacy folder itself stay. A record folder
// is built in the history under a hidden name ("." + name + ".migrating") and renamed
// into place once whole, before any of its sources is removed, so the history never
// holds half of a migrated record; such a hidden folder left by a killed run is resumed
// by the next, or removed when its legacy record has gone. A source written to during
// its copy is copied at most twice in one run and otherwise left for the next start. A legacy folder
// that is itself a link is refused (readUnsupportedScheme) and left untouched, and a
// history entry that is a link is never written through. An entry that cannot be moved
// stays where it is and the others go on; the error then holds one line per failed
// entry, each naming its file, with the first failure's domain and code (and that
// failure itself when it is the only one). The overload takes the two folders, for
// tests.
Result<void> migrateLegacy();
Result<void> migrateLegacy(const QString &legacy, const QString &downloads);
Result<void> migrateLegacy(const QString &legacy, const QString &downloads, const MigrationControl &control);

// The error of a destination file whose content differs from its source.
Error conflictError(const QString &destination);

} // namespace VerifiedMigration
} // namespace tessaloom
