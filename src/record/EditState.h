// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/Mark.h"

#include <QRectF>

#include <optional>
#include <vector>

namespace tessaloom {

// One undo snapshot of an editor: the record's marks and crop at that moment.
struct EditState {
    std::vector<Mark> marks;
    std::optional<QRectF> crop;

    bool operator==(const EditState &other) const { return marks == other.marks && exactlyEqual(crop, other.crop); }
};

// The undo and redo stacks of one editor; the last element of each is the next to use.
// Kept in memory only.
struct EditHistory {
    std::vector<EditState> undo;
    std::vector<EditState> redo;
};

} // namespace tessaloom
