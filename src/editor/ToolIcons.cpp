// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/ToolIcons.h"

#include "annotation/MarkKinds.h"

#include <QPainter>
#include <QPixmap>

namespace tessaloom::ToolIcons {
namespace {

// Edge of the symbol grid in device-independent pixels; every coordinate drawSymbol uses lies on
// this 24-unit square.
constexpr int side = 24;

void drawSymbol(QPainter &painter, const QString &name, const QColor &color)
{
    // Round caps and joins keep the thin strokes soft at both densities; the brush stays empty
    // except for the select pointer.
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (name == QLatin1String("select")) {
        const QPointF cursor[] = {{7, 3.5}, {7, 19}, {10.8, 15.2}, {13.6, 21}, {16, 20}, {13.2, 14.2}, {18.5, 14.2}};
        painter.setBrush(color);
        painter.drawPolygon(cursor, int(std::size(cursor)));
    } else if (name == QLatin1String("crop")) {
        const QPointF first[] = {{7, 2.5}, {7, 17}, {21.5, 17}};
        const QPointF second[] = {{2.5, 7}, {17, 7}, {17, 21.5}};
        painter.drawPolyline(first, int(std::size(first)));
        painter.drawPolyline(second, int(std::size(second)));
    } else if (const MarkKindTraits &kind = MarkKinds::of(name); MarkKinds::isKnown(kind)) {
        kind.drawIcon(painter, color);
    } else if (name == QLatin1String("trash")) {
        painter.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        const QPointF handle[] = {{9, 6.5}, {9, 4}, {15, 4}, {15, 6.5}};
        painter.drawPolyline(handle, int(std::size(handle)));
        const QPointF bin[] = {{6, 6.5}, {7, 20.5}, {17, 20.5}, {18, 6.5}};
        painter.drawPolyline(bin, int(std::size(bin)));
        painter.drawLine(QPointF(10, 10), QPointF(10, 17));
        painter.drawLine(QPointF(14, 10), QPointF(14, 17));
    }
}

QPixmap pixmap(const QString &name, const QColor &color, int ratio)
{
    // For ratio 2 this makes 48 × 48 device pixels; the scale below keeps drawSymbol in 24-unit
    // coordinates.
    QPixmap result(side * ratio, side * ratio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(ratio, ratio);
    drawSymbol(painter, name, color);
    // The painter is ended before the ratio is set and the pixmap returned, so drawing is finished
    // on it.
    painter.end();
    // Marks the 48-pixel image as 24 × 24 logical pixels, so it shows at the same size as the 1×
    // one.
    result.setDevicePixelRatio(ratio);
    return result;
}

} // namespace

QIcon icon(const QString &name, const QColor &on, const QColor &off)
{
    QIcon result;
    // Each state gets a pixmap at 1× and 2×, and QIcon picks the one that suits the screen's pixel
    // ratio.
    for (int ratio : {1, 2}) {
        result.addPixmap(pixmap(name, off, ratio), QIcon::Normal, QIcon::Off);
        result.addPixmap(pixmap(name, on, ratio), QIcon::Normal, QIcon::On);
    }
    return result;
}

} // namespace tessaloom::ToolIcons
