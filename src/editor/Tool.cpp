// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/Tool.h"

#include "annotation/MarkKinds.h"

#include <QCoreApplication>

namespace tessaloom {

// Counts on the tool's name being the kind's identifier: a kind whose identifier is "arrow" yields
// a tool equal to Tool::arrow, because equality compares names only.
Tool Tool::drawing(const MarkKindTraits &kind) { return Tool(kind.kind); }

std::vector<Tool> Tool::all()
{
    // Toolbar order is select first, then one tool per row of MarkKinds::all() in that order, then
    // crop last.
    std::vector<Tool> tools = {select};
    for (const MarkKindTraits &kind : MarkKinds::all())
        tools.push_back(drawing(kind));
    tools.push_back(crop);
    return tools;
}

const MarkKindTraits *Tool::kind() const
{
    // A linear search by identifier, so a tool whose name matches no row (select and crop among
    // them) gets nullptr.
    for (const MarkKindTraits &kind : MarkKinds::all())
        if (kind.kind == name_)
            return &kind;
    return nullptr;
}

const char *Tool::label() const
{
    if (*this == select)
        return QT_TRANSLATE_NOOP("EditorWindow", "Select");
    if (*this == crop)
        return QT_TRANSLATE_NOOP("EditorWindow", "Crop");
    const MarkKindTraits *traits = kind();
    // A tool with no row and neither select nor crop gets an empty label.
    return traits ? traits->label : "";
}

QString toolName(Tool tool) { return QString::fromLatin1(tool.name().data(), qsizetype(tool.name().size())); }

QString markKind(Tool tool)
{
    // Crop is tested first because it has no row and would otherwise fall to the empty result.
    if (tool == Tool::crop)
        return cropKind;
    // A tool with a row returns its own name as the kind; select has no row and gets an empty
    // string.
    return tool.kind() ? toolName(tool) : QString();
}

} // namespace tessaloom
