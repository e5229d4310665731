// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/Mark.h"

#include <algorithm>

namespace tessaloom {

// Plain == on each coordinate, so 0.0 equals -0.0 while a NaN equals nothing, with no fuzzy
// tolerance.
bool exactlyEqual(const QPointF &a, const QPointF &b) { return a.x() == b.x() && a.y() == b.y(); }

bool exactlyEqual(const QRectF &a, const QRectF &b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

// Two unset crops are equal and a set one never equals an unset one; only when both are set are
// the rectangles compared exactly.
bool exactlyEqual(const std::optional<QRectF> &a, const std::optional<QRectF> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || exactlyEqual(*a, *b);
}

QRectF Mark::bounds() const
{
    if (points.empty())
        return QRectF(0, 0, 0, 0);
    // Seeding from the first point rather than from zero keeps the box off the origin: points
    // (5,7) and (9,3) give x 5, y 3, width 4, height 4.
    double minX = points.front().x(), maxX = minX;
    double minY = points.front().y(), maxY = minY;
    for (const QPointF &p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    return QRectF(minX, minY, maxX - minX, maxY - minY);
}

bool Mark::operator==(const Mark &other) const
{
    // The four-iterator std::equal also fails when the point counts differ; colour, width and the
    // optionals use plain ==, so a NaN in any of them makes a mark unequal even to itself.
    return id == other.id && kind == other.kind
           && std::equal(points.begin(), points.end(), other.points.begin(), other.points.end(),
                         [](const QPointF &a, const QPointF &b) { return exactlyEqual(a, b); })
           && color == other.color && width == other.width && text == other.text && textBoxWidth == other.textBoxWidth
           && fontSize == other.fontSize;
}

} // namespace tessaloom
