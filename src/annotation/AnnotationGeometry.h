// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/Mark.h"

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace tessaloom {

// The ten grab points of a mark. The first eight sit on its frame; start and end sit on
// an arrow's first and last point. The order is the order of handles() and decides ties
// in hitHandle().
enum class ResizeHandle { topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left, start, end };

// The handle's name as text ("topLeft", "start", ...).
QString resizeHandleName(ResizeHandle handle);

struct HandlePoint {
    ResizeHandle handle;
    QPointF point;

    bool operator==(const HandlePoint &other) const
    {
        return handle == other.handle && exactlyEqual(point, other.point);
    }
};

// The pure geometry of marks: their frames, how they move and resize, their grab points
// and whether a pointer touches them, each answered by the mark kind's row (MarkKinds)
// where kinds differ. Everything is in the original image's pixel space;
// `scale` (view points per image pixel) only widens or narrows the hit tolerances so that
// they stay constant on screen. Stateless; callable from any thread that may use
// TextLayout (text frames are measured with it).
namespace AnnotationGeometry {

// Text marks: first point (or the origin) and the measured text size. Others: the
// bounds of the points.
QRectF frame(const Mark &mark);

// The mark shifted by `delta`, clamped per axis so that a mark inside the image stops at
// its edges and one that sticks out may come back in but never go further out.
Mark moved(const Mark &mark, QPointF delta, QSizeF imageSize);

// The mark reshaped by dragging `handle` to `to` (clamped into the image); the mark
// unchanged when the resize is refused. Edges never cross.
Mark resized(const Mark &mark, ResizeHandle handle, QPointF to, QSizeF imageSize);

// Arrows: start and end. Others: the eight frame handles; text omits top and bottom.
std::vector<HandlePoint> handles(const Mark &mark);

// How far from a handle, in view points, a press still grabs it.
inline constexpr double handleReach = 7;

// The handle nearest to `point` within handleReach view points; the earlier one on a tie.
std::optional<ResizeHandle> hitHandle(QPointF point, const Mark &mark, double scale);

// Whether the mark is so small on screen that its handles leave no room to grab its
// body: its centre lies within twice the handles' reach of one of them.
bool handlesCrowd(const Mark &mark, double scale);

// Whether `point` lies on the mark's body: inside its frame; for an arrow, touching its
// shaft between its two ends.
bool onBody(QPointF point, const Mark &mark, double scale);

// Whether `point` touches the mark: strokes within four view points (or half the stroke
// width), a rectangle's outline only, text and blur anywhere inside.
bool hitTest(QPointF point, const Mark &mark, double scale);

// Half-open containment; an empty rectangle (or one that is not a number) contains nothing.
bool inside(const QRectF &rect, QPointF point);

// The edges of a frame after dragging `handle` to `to`: the edges the handle moves follow
// it, but never come closer to the opposite edge than `minimum` (width, height), so edges
// never cross. Left before right, top before bottom.
struct Edges {
    double left, top, right, bottom;
};
Edges dragged(const QRectF &frame, ResizeHandle handle, QPointF to, QSizeF minimum);

// Distance from p to the segment from a to b.
double segmentDistance(QPointF p, QPointF a, QPointF b);

// The end points of an arrow's two barbs; empty for a mark without points.
std::vector<QPointF> arrowHead(const Mark &mark);

// The whole pixels a rectangle covers inside an image: standardised, clipped to the image
// and rounded outward. Empty when it has no area inside the image (or is not a number).
// Blur regions and the crop both map to pixels this way.
QRect pixelBounds(const QRectF &rect, QSize imageSize);

} // namespace AnnotationGeometry
} // namespace tessaloom
