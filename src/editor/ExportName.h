// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tessaloom::ExportName {

// Names of the files "Save As…" writes. Stateless; GUI thread (the editor's save).

// The formats an export can take, as the save dialog offers them.
enum class Format { png, jpeg };

// The name the save dialog proposes for a capture titled `title`: the title with the
// characters that FAT drives and network shares refuse (a time's colons, slashes, ...)
// replaced, plus ".png".
QString proposed(const QString &title);

// The format a file name asks for: JPEG for ".jpg" or ".jpeg" in any case, else PNG.
Format formatOf(const QString &path);

// The chosen path with the suffix of the format picked in the dialog appended when its
// name ends in no image suffix (".png", ".jpg", ".jpeg"), so that "photo" saved as a
// JPEG image becomes "photo.jpg" and is written as JPEG.
QString completed(const QString &path, Format chosen);

} // namespace tessaloom::ExportName
