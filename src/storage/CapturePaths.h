// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QDateTime>
#include <QString>

namespace tessaloom {

// Where Tessaloom keeps its files, each folder name defined here once: the history and
// the recordings' working folder in the user's Downloads folder, the legacy folder of
// older versions and the thumbnail cache. Also proves a folder writable and names new
// recordings. The files inside a record folder are the capture store's to name (see
// CaptureStore::originalPath()); moving the legacy data in is VerifiedMigration's.
//
// Stateless and safe to call from any thread: the capture service and the recording
// session call it on the main thread, the capture store's migration worker on its own.
// Every operation is synchronous and returns the first error it meets, as "POSIX"
// errors with errno.
namespace CapturePaths {

// The user's Downloads folder (XDG user dirs, else ~/Downloads).
QString downloadsFolder();
// Downloads / "Tessaloom/History": the capture history root; the overload takes the
// Downloads folder.
QString historyRoot();
QString historyRoot(const QString &downloads);
// Downloads / "Tessaloom/Recordings": the working folder of recordings.
QString recordingsFolder();
QString recordingsFolder(const QString &downloads);
// ~/.local/share/Tessaloom: where older versions kept history and recordings.
QString legacyFolder();
// $XDG_CACHE_HOME/Tessaloom/thumbnails: the history's disposable picture cache.
QString thumbnailFolder();

// Creates `folder` with its missing parents and proves it writable by creating (never
// overwriting) and removing an empty ".tessaloom-<UUID>" probe file. Probes left by a
// process killed in between are removed first.
Result<void> prepare(const QString &folder);

// A path in Downloads where nothing exists yet: "Recording-yyyy-MM-dd-HHmmss.mp4", or
// with "-1", "-2", ... before ".mp4" when taken. Nothing is created, so two callers in
// the same second may be handed the same name.
QString uniqueRecording();
QString uniqueRecording(const QString &folder, const QDateTime &when);

} // namespace CapturePaths
} // namespace tessaloom
