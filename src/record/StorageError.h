// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

namespace tessaloom {

// Named codes of the program's own domains on the storage side (the migration's are
// in VerifiedMigration.h). They live beside the record file, the lowest layer that reports
// one of them, so that every layer above (the store, the editor) names the same codes.

// "Tessaloom.Storage": the capture history and its files.
enum class StorageError : int {
    // add() while construction could not make the history usable.
    notReady = 1,
    // A record folder whose "record.json" could not be read or decoded.
    recordUnreadable = 2,
    // A record folder holding a record with another id (a copied folder).
    recordMisplaced = 3,
    // A second folder holding the id of a record already loaded from another folder.
    recordDuplicated = 4,
    // A record whose export could not be brought up to date at start.
    exportNotReconciled = 5,
    // A record's "original.png" could not be read or decoded.
    originalUnreadable = 6,
    // A record holding a number JSON cannot express (NaN or an infinity).
    recordNotEncodable = 7,
};

// "Tessaloom": exporting a flattened screenshot.
enum class ExportError : int {
    // The record was saved, but its export could not be written.
    notUpdated = 1,
    // Copy or Save As could not flatten the record into an image.
    renderFailed = 2,
    // Save As was pointed at a folder other than the screenshot folder.
    outsideScreenshotFolder = 3,
};

inline Error makeError(StorageError code, QString description)
{
    return Error(ErrorDomain::storage, int(code), std::move(description));
}
inline Error makeError(StorageError code, QString description, Error cause)
{
    return Error(ErrorDomain::storage, int(code), std::move(description), std::move(cause));
}
inline Error makeError(ExportError code, QString description, Error cause)
{
    return Error(ErrorDomain::app, int(code), std::move(description), std::move(cause));
}

} // namespace tessaloom
