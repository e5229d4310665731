// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/Tool.h"

#include "record/Mark.h"

namespace tessaloom {

QString toolName(Tool tool)
{
    switch (tool) {
    case Tool::select:
        return QStringLiteral("select");
    case Tool::arrow:
        return QStringLiteral("arrow");
    case Tool::rectangle:
        return QStringLiteral("rectangle");
    case Tool::text:
        return QStringLiteral("text");
    case Tool::pen:
        return QStringLiteral("pen");
    case Tool::blur:
        return QStringLiteral("blur");
    case Tool::crop:
        return QStringLiteral("crop");
    }
    return {};
}

QString markKind(Tool tool)
{
    switch (tool) {
    case Tool::select:
        return {};
    case Tool::arrow:
        return MarkKind::arrow;
    case Tool::rectangle:
        return MarkKind::rectangle;
    case Tool::text:
        return MarkKind::text;
    case Tool::pen:
        return MarkKind::pen;
    case Tool::blur:
        return MarkKind::blur;
    case Tool::crop:
        return cropKind;
    }
    return {};
}

} // namespace tessaloom
