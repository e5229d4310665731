// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/CaptureRecord.h"

#include <cctype>

namespace tessaloom {

// Returns the same upper-case text that names the record's folder, so an id can be turned into a
// folder name and read back with parseUuid.
QString CaptureRecord::idText() const { return canonicalUuidText(id); }

QString canonicalUuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> parseUuid(QStringView text)
{
    // QUuid::fromString also takes braces; the record file and folder names do not.
    if (text.size() != 36)
        return std::nullopt;
    // Positions 8, 13, 18 and 23 must be hyphens and every other position an ASCII hex digit; a
    // non-ASCII character is passed to isxdigit as 0, which it rejects, so the C classifier never
    // sees a wide code point.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? c != u'-' : !isxdigit(c.unicode() < 128 ? int(c.unicode()) : 0))
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // fromString reports failure with the null UUID, so a null result counts as an error unless
    // the text itself spelled the null UUID.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

} // namespace tessaloom
