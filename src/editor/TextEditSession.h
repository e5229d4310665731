// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/Mark.h"

#include <QPointer>

#include <optional>

namespace tessaloom {

class InlineTextView;

// One inline text edit on the canvas: the mark as it was (none for a new text), the draft
// whose text follows the typing, and the editor widget, which owns the laid-out document
// it edits.
struct TextEditSession {
    std::optional<Mark> original;
    Mark draft;
    QPointer<InlineTextView> view;
    // Where the last edit was refused because the text would have grown too tall; what
    // is typed right there afterwards is refused too, until the text changes.
    std::optional<int> refusedAt;
};

} // namespace tessaloom
