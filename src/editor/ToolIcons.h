// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace tessaloom::ToolIcons {

// The editor's own toolbar symbols, drawn with QPainter on a 24 × 24 grid: the tools
// ("select", each mark kind's as its row draws it, "crop") and "trash". The
// icon shows `on` in its checked state and `off` otherwise, at 1× and 2× pixel density.
// GUI thread (pixmaps).
QIcon icon(const QString &name, const QColor &on, const QColor &off);

} // namespace tessaloom::ToolIcons
