// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/Mark.h"
#include "record/Timestamp.h"

#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace tessaloom {

// One capture in the history: identity, title, time, the marks drawn over the
// untouched original image, an optional crop and where its flattened PNG was exported.
// Callers compare `marks` and `crop` themselves; a record has no equality of its own.
struct CaptureRecord {
    QUuid id = QUuid::createUuid();
    QString title;
    Timestamp created = Timestamp::now();
    std::vector<Mark> marks;
    std::optional<QRectF> crop;
    // Absolute file-system path of the exported PNG; none when there is no export.
    std::optional<QString> savedImagePath;

    // The canonical upper-case UUID text, also the name of the record's folder.
    QString idText() const;
};

// Canonical text of a UUID: 36 upper-case hexadecimal characters in groups 8-4-4-4-12.
QString canonicalUuidText(const QUuid &id);
// Parses the canonical form in either letter case; anything else gives none.
std::optional<QUuid> parseUuid(QStringView text);

} // namespace tessaloom
