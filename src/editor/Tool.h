// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tessaloom {

// The editor's tools, in the toolbar's order. Values only; any thread.
enum class Tool { select, arrow, rectangle, text, pen, blur, crop };

// The tool's identifier ("select", "arrow", ...), which names its toolbar symbol.
QString toolName(Tool tool);

// The kind of the marks the tool draws (a MarkKind text, as record.json stores it);
// cropKind for the rectangle the crop tool drags, which only ever becomes the record's
// crop; empty for the select tool, which draws nothing.
inline const QString cropKind = QStringLiteral("crop");
QString markKind(Tool tool);

} // namespace tessaloom
