// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/VerifiedMigration.h"

#include "base/FileOps.h"
#include "record/CaptureRecord.h"
#include "storage/CapturePaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <stop_token>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessaloom::VerifiedMigration {
namespace {

using FileOps::Kind;
using FileOps::Status;

constexpr qsizetype chunkSize = 1024 * 1024;
// How often one run copies a source that changed while it was being moved, before it
// leaves it for a later start. A file still being appended to (a recording) changes
// during every copy, and each copy of it reads the whole file; the second try covers a
// single write that happened to fall into the first.
constexpr int migrationAttempts = 2;

const QString migrationPrefix = QStringLiteral(".migration-");
// A legacy record folder is copied into the history under "." + its name + this
// suffix and renamed into place once whole, so the history never shows half a record.
const QByteArray buildingSuffix = QByteArrayLiteral(".migrating");

QByteArray native(const QString &path) { return QFile::encodeName(path); }
QString shown(const QByteArray &path) { return QFile::decodeName(path); }

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

Error interruptedError()
{
    return Error(ErrorDomain::migration, int(MigrationErrorCode::interrupted),
                 QStringLiteral("Moving your earlier captures was interrupted; it goes on at the next start."));
}

// Reads `fd` to its end in chunks of at most 1 MiB, hashing every chunk with SHA-256
// and handing it to `each` (when given). A stop request ends it between two chunks, so
// even a huge file holds up a quit for one chunk at most.
Result<QByteArray> hashChunks(const FileDescriptor &fd, const QByteArray &path, const std::stop_token &stop,
                              const std::function<Result<void>(std::span<const char>)> &each = {})
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(chunkSize);
    for (;;) {
        if (stop.stop_requested())
            return fail(interruptedError());
        const size_t n = TRY(fd.readSome(buffer, shown(path)));
        if (n == 0)
            return hash.result();
        hash.addData(QByteArrayView(buffer.data(), qsizetype(n)));
        if (each)
            TRY(each(std::span<const char>(buffer.data(), n)));
    }
}

Error sourceChangedError(const QByteArray &source)
{
    return Error(ErrorDomain::migration, int(MigrationErrorCode::sourceChanged),
                 shown(source)
                     + QStringLiteral(" changed while it was being moved. It was kept, and moving it will be tried "
                                      "again at the next start."));
}

// One source file whose copy at the destination was verified: what the source was
// when it was read (taken before reading, so a write during the copy shows), its
// digest, and the destination as verified.
struct VerifiedFile {
    QByteArray source;
    Status sourceState;
    QByteArray digest;
    QByteArray destination;
    Status destinationState;
    // The destination is this run's own copy, which may be thrown away again.
    bool copiedNow = false;
};

// Everything one migration copied and verified: the files, and the source folders
// with children before their parents, the order in which they can be removed.
struct Manifest {
    std::vector<VerifiedFile> files;
    std::vector<QByteArray> folders;
};

// Copies the open `in` into the new file `temporary`, synced to disk, keeping the
// source's permission bits and times. Returns the SHA-256 of the bytes read, so the
// source need not be read a second time to verify the copy.
Result<QByteArray> copyToTemporary(const FileDescriptor &in, const QByteArray &source, const QByteArray &temporary,
                                   const std::stop_token &stop)
{
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        return fail(Error::posix(errno, shown(source)));
    FileDescriptor out(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.isValid())
        return fail(Error::posix(errno, shown(temporary)));
    const QByteArray sourceDigest = TRY(hashChunks(
        in, source, stop, [&](std::span<const char> chunk) { return out.writeAll(chunk, shown(temporary)); }));
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(out.get(), times);
    ::fchmod(out.get(), info.st_mode & 07777);
    if (::fsync(out.get()) != 0)
        return fail(Error::posix(errno, shown(temporary)));
    TRY(out.close(shown(temporary)));
    return sourceDigest;
}

// A process killed between creating one of its short-lived files (a ".migration-"
// copy, a ".tessaloom-" probe) and removing or renaming it leaves the file behind; the
// next run clears such files, recognised by prefix and UUID, from the folders it works in.
void removeLeftovers(const QByteArray &folder, const QString &prefix)
{
    removeLeftoverFiles(folder, QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)
                                                   + upperUuidPattern + QStringLiteral("$")));
}

// Compares a source with the file already at its destination, which is never followed
// when it is a link.
Result<VerifiedFile> verifyExisting(const QByteArray &source, const QByteArray &destination,
                                    const std::stop_token &stop)
{
    const FileDescriptor in = TRY(FileOps::openRegular(source));
    const Status sourceState = TRY(FileOps::status(in, source));
    const FileDescriptor out = TRY(FileOps::openRegular(destination));
    const Status destinationState = TRY(FileOps::status(out, destination));
    const QByteArray sourceDigest = TRY(hashChunks(in, source, stop));
    // A second name of the same file (a hard link) holds the same bytes by definition;
    // the folders above the two names were compared already, so they are two entries
    // and removing the source's leaves the destination's.
    if (!destinationState.isSameFileAs(sourceState) && TRY(hashChunks(out, destination, stop)) != sourceDigest)
        return fail(conflictError(shown(destination)));
    return VerifiedFile{source, sourceState, sourceDigest, destination, destinationState};
}

Result<void> copyFileVerified(const QByteArray &source, const QByteArray &destination, Manifest &manifest,
                              const std::stop_token &stop)
{
    switch (TRY(FileOps::status(destination)).kind) {
    case Kind::missing:
        break;
    case Kind::directory:
    case Kind::other:
        return fail(conflictError(shown(destination)));
    case Kind::file:
    case Kind::symlink:
        manifest.files.push_back(TRY(verifyExisting(source, destination, stop)));
        return {};
    }

    const QByteArray folder = parentOf(destination);
    const QByteArray temporary = folder + '/' + native(migrationPrefix + canonicalUuidText(QUuid::createUuid()));
    auto copyAndMove = [&]() -> Result<std::optional<VerifiedFile>> {
        const FileDescriptor in = TRY(FileOps::openRegular(source));
        const Status sourceState = TRY(FileOps::status(in, source));
        const QByteArray sourceDigest = TRY(copyToTemporary(in, source, temporary, stop));
        // A source written to during the copy (a recording still being appended to) is
        // given up at once: verifying a copy that is already out of date would read it
        // all again for nothing.
        if (!TRY(FileOps::status(in, source)).isUnchangedSince(sourceState))
            return fail(sourceChangedError(source));
        const FileDescriptor copy = TRY(FileOps::openRegular(temporary));
        if (TRY(hashChunks(copy, temporary, stop)) != sourceDigest)
            return fail(Error::file(FileErrorCode::readCorruptFile, shown(source)));
        const Status copyState = TRY(FileOps::status(copy, temporary));
        if (const int error = FileOps::moveWithoutReplacing(temporary, destination); error != 0) {
            if (error == EEXIST)
                return std::nullopt;
            return fail(Error::posix(error, shown(destination)));
        }
        syncFolder(shown(folder));
        return VerifiedFile{source, sourceState, sourceDigest, destination, copyState, true};
    };
    const auto moved = copyAndMove();
    // Whatever happened, the temporary copy must not stay; after a move it is gone.
    ::unlink(temporary.constData());
    if (!moved)
        return fail(moved.error());
    // Only a file that appeared at the destination while copying is compared anew.
    manifest.files.push_back(*moved ? std::move(**moved) : TRY(verifyExisting(source, destination, stop)));
    return {};
}

Result<void> copyVerified(const QByteArray &source, const QByteArray &destination, Manifest &manifest,
                          const std::stop_token &stop);

// Copies the entries of the folder `source` into the existing folder `destination`.
Result<void> copyFolderVerified(const QByteArray &source, const Status &sourceState, const QByteArray &destination,
                                Manifest &manifest, const std::stop_token &stop)
{
    // Copying a folder onto itself would verify every file against itself, and the
    // removal that follows would take the only copy.
    if (TRY(FileOps::followedStatus(destination)).isSameFileAs(sourceState)) {
        return fail(Error(ErrorDomain::migration, int(MigrationErrorCode::sameFolder),
                          shown(destination) + QStringLiteral(" is the same folder as ") + shown(source)
                              + QStringLiteral(". Nothing was moved.")));
    }
    removeLeftovers(destination, migrationPrefix);
    for (const QByteArray &name : TRY(FileOps::listNative(source)))
        TRY(copyVerified(source + '/' + name, destination + '/' + name, manifest, stop));
    manifest.folders.push_back(source);
    return {};
}

Result<void> copyVerified(const QByteArray &source, const QByteArray &destination, Manifest &manifest,
                          const std::stop_token &stop)
{
    const Status sourceState = TRY(FileOps::status(source));
    switch (sourceState.kind) {
    case Kind::missing:
        return fail(Error::posix(ENOENT, shown(source)));
    case Kind::symlink:
        return fail(Error::file(FileErrorCode::readUnsupportedScheme, shown(source)));
    case Kind::other:
        // Pipes and devices would block or never end when read.
        return fail(Error::file(FileErrorCode::featureUnsupported, shown(source)));
    case Kind::file:
        return copyFileVerified(source, destination, manifest, stop);
    case Kind::directory:
        break;
    }
    TRY(FileOps::makeFolder(destination));
    return copyFolderVerified(source, sourceState, destination, manifest, stop);
}

// The copy as it was verified: the same file, of the same size and modification time
// (renaming it into place changed its status time).
Result<bool> copyIntact(const VerifiedFile &file)
{
    const Status now = TRY(FileOps::status(file.destination));
    return now.isSameFileAs(file.destinationState) && now.size == file.destinationState.size
           && now.modifiedNs == file.destinationState.modifiedNs;
}

// Whether the source is still exactly what was copied: the same object with the same
// size and times and the same digest.
Result<bool> sourceAsCopied(const VerifiedFile &file, const std::stop_token &stop)
{
    const auto in = FileOps::openRegular(file.source);
    if (!in)
        return false;
    if (!TRY(FileOps::status(*in, file.source)).isUnchangedSince(file.sourceState))
        return false;
    if (!file.destinationState.isSameFileAs(file.sourceState) && TRY(hashChunks(*in, file.source, stop)) != file.digest)
        return false;
    // Looked at last, right before the removal: a write during the digest, or another
    // file put in place of the source, shows here.
    return TRY(FileOps::status(file.source)).isUnchangedSince(file.sourceState);
}

// Removes what the manifest lists of the source, each file only while it is still
// what was copied and its copy is intact; a changed file and a folder that gained
// entries are kept. This run's own copy of a changed source is thrown away, so the
// next attempt copies it afresh instead of finding a conflict; a copy whose source
// disappeared meanwhile is the only one left and stays.
Result<void> removeSources(const Manifest &manifest, const std::stop_token &stop)
{
    std::optional<Error> kept;
    for (const VerifiedFile &file : manifest.files) {
        if (TRY(FileOps::status(file.source)).kind == Kind::missing)
            continue;
        const bool intact = TRY(copyIntact(file));
        if (intact && TRY(sourceAsCopied(file, stop))) {
            if (::unlink(file.source.constData()) != 0 && errno != ENOENT)
                return fail(Error::posix(errno, shown(file.source)));
            continue;
        }
        if (intact && file.copiedNow)
            ::unlink(file.destination.constData());
        kept = sourceChangedError(file.source);
    }
    for (const QByteArray &folder : manifest.folders) {
        if (::rmdir(folder.constData()) == 0)
            continue;
        if (errno != ENOTEMPTY && errno != EEXIST)
            return fail(Error::posix(errno, shown(folder)));
        if (!kept)
            kept = sourceChangedError(folder);
    }
    if (!manifest.folders.empty())
        syncFolder(shown(parentOf(manifest.folders.back())));
    else if (!manifest.files.empty())
        syncFolder(shown(parentOf(manifest.files.back().source)));
    if (kept)
        return fail(*kept);
    return {};
}

// Whether the destination may itself be a link: a root the user placed elsewhere may,
// an entry inside a root may not.
enum class DestinationLink { followed, refused };

Result<void> migrateOnce(const QByteArray &source, const QByteArray &destination, DestinationLink link,
                         const std::stop_token &stop)
{
    const Status sourceState = TRY(FileOps::status(source));
    if (sourceState.kind == Kind::missing)
        return {};
    if (sourceState.kind == Kind::symlink)
        return fail(Error::file(FileErrorCode::readUnsupportedScheme, shown(source)));
    const Status destinationState =
        TRY(link == DestinationLink::followed ? FileOps::followedStatus(destination) : FileOps::status(destination));
    // The same place reached by another path: already where it belongs.
    if (destinationState.isSameFileAs(sourceState))
        return {};
    if (destinationState.kind == Kind::symlink)
        return fail(Error::file(FileErrorCode::readUnsupportedScheme, shown(destination)));

    Manifest manifest;
    if (sourceState.kind == Kind::directory) {
        if (link == DestinationLink::followed)
            TRY(FileOps::makeFolders(shown(destination)));
        else
            TRY(FileOps::makeFolder(destination));
        TRY(copyFolderVerified(source, sourceState, destination, manifest, stop));
    } else {
        removeLeftovers(parentOf(destination), migrationPrefix);
        TRY(copyVerified(source, destination, manifest, stop));
    }
    // Removal starts only once the whole tree was copied and verified.
    return removeSources(manifest, stop);
}

// Runs one move again while its source changed during it, up to migrationAttempts.
Result<void> retried(const std::function<Result<void>()> &once)
{
    for (int attempt = 1;; ++attempt) {
        auto moved = once();
        if (moved || attempt == migrationAttempts || moved.error().domain != ErrorDomain::migration
            || moved.error().code != int(MigrationErrorCode::sourceChanged))
            return moved;
    }
}

Result<void> migrate(const QByteArray &source, const QByteArray &destination, DestinationLink link,
                     const std::stop_token &stop)
{
    return retried([&] { return migrateOnce(source, destination, link, stop); });
}

QByteArray buildingName(const QByteArray &name) { return '.' + name + buildingSuffix; }

// The legacy name a folder being built in the history stands for, if `name` is one.
std::optional<QByteArray> builtFrom(const QByteArray &name)
{
    if (!name.startsWith('.') || !name.endsWith(buildingSuffix))
        return std::nullopt;
    const QByteArray legacyName = name.mid(1, name.size() - 1 - buildingSuffix.size());
    if (!parseUuid(QString::fromUtf8(legacyName)))
        return std::nullopt;
    return legacyName;
}

// Moves one legacy record folder into the history. The copy is built and verified under
// a hidden name, then renamed into place in one step, and only then are the sources
// removed: a kill at any moment leaves either no record folder or a whole one. A
// hidden folder left by an earlier run is a copy whose sources are all still in the
// legacy folder; it is resumed (its files verified instead of copied) or, when it no
// longer matches them, built afresh. A folder already in the history under the final
// name (left by an older version, or the same record kept twice) is completed in place,
// as before. Returns whether a record folder was put in place.
Result<bool> migrateRecordOnce(const QByteArray &source, const QByteArray &history, const QByteArray &name,
                               const std::stop_token &stop)
{
    const QByteArray destination = history + '/' + name;
    const QByteArray building = history + '/' + buildingName(name);
    const Status sourceState = TRY(FileOps::status(source));
    const Kind destinationKind = TRY(FileOps::status(destination)).kind;
    if (sourceState.kind != Kind::directory || destinationKind != Kind::missing) {
        if (TRY(FileOps::status(building)).kind != Kind::missing)
            TRY(FileOps::removeTree(building));
        TRY(migrateOnce(source, destination, DestinationLink::refused, stop));
        return sourceState.kind == Kind::directory;
    }

    // Anything but a real folder under the hidden name is not ours to build in.
    if (const Kind kind = TRY(FileOps::status(building)).kind; kind != Kind::missing && kind != Kind::directory)
        TRY(FileOps::removeTree(building));
    TRY(FileOps::makeFolder(building));
    Manifest manifest;
    const Result<void> built = [&]() -> Result<void> {
        auto copied = copyFolderVerified(source, sourceState, building, manifest, stop);
        if (!copied && copied.error().domain == ErrorDomain::migration
            && copied.error().code == int(MigrationErrorCode::conflict)) {
            // An earlier run's copy of a source that has changed since.
            manifest = {};
            TRY(FileOps::removeTree(building));
            TRY(FileOps::makeFolder(building));
            copied = copyFolderVerified(source, sourceState, building, manifest, stop);
        }
        TRY(copied);
        // A source written to since it was copied would put the record in place with an
        // older file; the next attempt copies it again.
        for (const VerifiedFile &file : manifest.files) {
            if (!TRY(FileOps::status(file.source)).isUnchangedSince(file.sourceState))
                return fail(sourceChangedError(file.source));
        }
        if (stop.stop_requested())
            return fail(interruptedError());
        return {};
    }();
    if (!built) {
        // The legacy folder still holds everything; a copy that could not be finished is
        // kept only when a quit cut it short, for the next start to resume.
        if (built.error().domain != ErrorDomain::migration
            || built.error().code != int(MigrationErrorCode::interrupted))
            (void)FileOps::removeTree(building);
        return fail(built.error());
    }
    if (const int error = FileOps::moveWithoutReplacing(building, destination); error != 0) {
        if (error != EEXIST)
            return fail(Error::posix(error, shown(destination)));
        // The record appeared meanwhile: completed in place like any existing folder.
        TRY(FileOps::removeTree(building));
        TRY(migrateOnce(source, destination, DestinationLink::refused, stop));
        return true;
    }
    syncFolder(shown(history));
    // The copies now live under the final name, and they are the record the history
    // shows: a source that changed at the last moment keeps its legacy file, never
    // costs the record its copy.
    for (VerifiedFile &file : manifest.files) {
        file.destination = destination + file.destination.mid(building.size());
        file.copiedNow = false;
    }
    TRY(removeSources(manifest, stop));
    return true;
}

// Hidden folders of earlier runs whose legacy record is gone (moved by hand, or
// removed) hold nothing that is needed any more.
void removeOrphanedBuilds(const QByteArray &history, const QByteArray &legacy)
{
    const auto names = FileOps::listNative(history, FileOps::Link::follow);
    if (!names)
        return;
    for (const QByteArray &name : *names) {
        const std::optional<QByteArray> legacyName = builtFrom(name);
        if (!legacyName)
            continue;
        const auto kind = FileOps::status(legacy + '/' + *legacyName);
        if (kind && kind->kind == Kind::missing)
            (void)FileOps::removeTree(history + '/' + name);
    }
}

QString standardised(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

} // namespace

Result<QByteArray> digest(const QString &file)
{
    const FileDescriptor fd = TRY(FileOps::openRegular(native(file)));
    return hashChunks(fd, native(file), {});
}

Result<void> migrate(const QString &source, const QString &destination)
{
    // Paths equal as text need no look at the disk (the destination's parents may not
    // exist yet); every other way of being the same place is found by device and inode.
    if (standardised(source) == standardised(destination))
        return {};
    return migrate(native(source), native(destination), DestinationLink::followed, {});
}

Result<void> migrateLegacy() { return migrateLegacy(CapturePaths::legacyFolder(), CapturePaths::downloadsFolder()); }

Result<void> migrateLegacy(const QString &legacy, const QString &downloads)
{
    return migrateLegacy(legacy, downloads, MigrationControl{});
}

Result<void> migrateLegacy(const QString &legacy, const QString &downloads, const MigrationControl &control)
{
    const QString history = CapturePaths::historyRoot(downloads);
    const QString recordings = CapturePaths::recordingsFolder(downloads);
    TRY(CapturePaths::prepare(history));
    TRY(CapturePaths::prepare(recordings));

    const QByteArray legacyPath = native(legacy);
    removeOrphanedBuilds(native(history), legacyPath);
    const Kind kind = TRY(FileOps::status(legacyPath)).kind;
    if (kind == Kind::missing)
        return {};
    // A linked legacy folder may well lead into the history itself; it is refused like
    // every other link and left as it is.
    if (kind == Kind::symlink)
        return fail(Error::file(FileErrorCode::readUnsupportedScheme, legacy));
    // Names that are not UTF-8 decode lossily and then match neither form, which is
    // right: they are neither a UUID nor "Recordings".
    std::vector<QByteArray> names;
    for (const QByteArray &name : TRY(FileOps::listNative(legacyPath))) {
        if (parseUuid(QString::fromUtf8(name)) || name == "Recordings")
            names.push_back(name);
    }
    const int total = int(names.size());
    if (control.progress && total > 0)
        control.progress(0, total);
    // One entry that cannot move (a conflict, a link, a file still being written) keeps
    // its data where it is and does not hold back the others.
    std::vector<Error> failures;
    int done = 0;
    for (const QByteArray &name : names) {
        if (control.stop.stop_requested())
            return fail(interruptedError());
        if (control.beforeEntry)
            control.beforeEntry(shown(name));
        const QByteArray entry = legacyPath + '/' + name;
        Result<void> moved;
        if (name == "Recordings") {
            moved = migrate(entry, native(recordings), DestinationLink::followed, control.stop);
        } else {
            bool placed = false;
            moved = retried([&]() -> Result<void> {
                placed = TRY(migrateRecordOnce(entry, native(history), name, control.stop));
                return {};
            });
            if (moved && placed && control.recordMoved)
                control.recordMoved(shown(name));
        }
        if (!moved) {
            // A stop request is no failure of the entry: it goes on at the next start.
            if (moved.error().domain == ErrorDomain::migration
                && moved.error().code == int(MigrationErrorCode::interrupted))
                return moved;
            failures.push_back(std::move(moved.error()));
        }
        if (control.progress)
            control.progress(++done, total);
    }
    if (failures.empty())
        return {};
    if (failures.size() == 1)
        return fail(std::move(failures.front()));
    // Each description names the file it is about; the first failure stands for the
    // kind of the whole.
    QStringList lines;
    for (const Error &failure : failures)
        lines.append(failure.description);
    const QString domain = failures.front().domain;
    const int code = failures.front().code;
    return fail(Error(domain, code, lines.join(u'\n'), std::move(failures.front())));
}

Error conflictError(const QString &destination)
{
    return Error(ErrorDomain::migration, int(MigrationErrorCode::conflict),
                 QStringLiteral("A conflicting file exists at ") + destination
                     + QStringLiteral(". Original data was kept."));
}

} // namespace tessaloom::VerifiedMigration
