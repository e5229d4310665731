// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <compare>
#include <string_view>
#include <vector>

namespace tessaloom {

struct MarkKindTraits;

// One of the editor's tools: select, one per mark kind (MarkKinds, in its order), and
// crop. A tool is its identifier ("select", "arrow", ...), which names its toolbar symbol;
// a mark kind's tool has the kind's own. Values only; any thread.
class Tool {
public:
    static const Tool select, arrow, rectangle, text, pen, blur, crop;

    // The select tool.
    constexpr Tool() : name_("select") {}

    // The tool that draws marks of `kind`.
    static Tool drawing(const MarkKindTraits &kind);
    // Every tool in the toolbar's order.
    static std::vector<Tool> all();

    std::string_view name() const { return name_; }
    // The row of the kind the tool draws; none for select and crop.
    const MarkKindTraits *kind() const;
    // The toolbar's label (translated in the "EditorWindow" context).
    const char *label() const;

    friend bool operator==(Tool a, Tool b) { return a.name_ == b.name_; }
    friend auto operator<=>(Tool a, Tool b) { return a.name_ <=> b.name_; }

private:
    constexpr explicit Tool(std::string_view name) : name_(name) {}
    std::string_view name_;
};

inline constexpr Tool Tool::select{"select"};
inline constexpr Tool Tool::arrow{"arrow"};
inline constexpr Tool Tool::rectangle{"rectangle"};
inline constexpr Tool Tool::text{"text"};
inline constexpr Tool Tool::pen{"pen"};
inline constexpr Tool Tool::blur{"blur"};
inline constexpr Tool Tool::crop{"crop"};

// The tool's identifier as text.
QString toolName(Tool tool);

// The kind of the marks the tool draws (a MarkKind text, as record.json stores it);
// cropKind for the rectangle the crop tool drags, which only ever becomes the record's
// crop; empty for the select tool, which draws nothing.
inline const QString cropKind = QStringLiteral("crop");
QString markKind(Tool tool);

} // namespace tessaloom
