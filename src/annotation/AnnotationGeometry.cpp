// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/AnnotationGeometry.h"

#include "annotation/MarkKinds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tessaloom {

QString resizeHandleName(ResizeHandle handle)
{
    switch (handle) {
    case ResizeHandle::topLeft:
        return QStringLiteral("topLeft");
    case ResizeHandle::top:
        return QStringLiteral("top");
    case ResizeHandle::topRight:
        return QStringLiteral("topRight");
    case ResizeHandle::right:
        return QStringLiteral("right");
    case ResizeHandle::bottomRight:
        return QStringLiteral("bottomRight");
    case ResizeHandle::bottom:
        return QStringLiteral("bottom");
    case ResizeHandle::bottomLeft:
        return QStringLiteral("bottomLeft");
    case ResizeHandle::left:
        return QStringLiteral("left");
    case ResizeHandle::start:
        return QStringLiteral("start");
    case ResizeHandle::end:
        return QStringLiteral("end");
    }
    return {};
}

namespace AnnotationGeometry {
namespace {

bool movesLeftEdge(ResizeHandle h)
{
    return h == ResizeHandle::topLeft || h == ResizeHandle::left || h == ResizeHandle::bottomLeft;
}

bool movesRightEdge(ResizeHandle h)
{
    return h == ResizeHandle::topRight || h == ResizeHandle::right || h == ResizeHandle::bottomRight;
}

bool movesTopEdge(ResizeHandle h)
{
    return h == ResizeHandle::topLeft || h == ResizeHandle::top || h == ResizeHandle::topRight;
}

bool movesBottomEdge(ResizeHandle h)
{
    return h == ResizeHandle::bottomLeft || h == ResizeHandle::bottom || h == ResizeHandle::bottomRight;
}

// A coordinate that is not a number takes part as 0, so a stray NaN from an input
// device can never spread into stored geometry.
double numberOrZero(double value) { return std::isnan(value) ? 0.0 : value; }

double clamped(double value, double low, double high) { return std::min(std::max(value, low), high); }

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// The view-scale floor keeps the tolerances finite at absurd zoom levels; a scale that
// is not a number counts as the floor.
double tolerance(double viewPoints, double scale)
{
    const double safeScale = std::isnan(scale) ? 0.01 : std::max(scale, 0.01);
    return viewPoints / safeScale;
}

} // namespace

bool inside(const QRectF &r, QPointF p)
{
    if (!(r.width() > 0 && r.height() > 0))
        return false;
    return r.left() <= p.x() && p.x() < r.right() && r.top() <= p.y() && p.y() < r.bottom();
}

Edges dragged(const QRectF &f, ResizeHandle handle, QPointF p, QSizeF minimum)
{
    Edges e{f.left(), f.top(), f.right(), f.bottom()};
    if (movesLeftEdge(handle))
        e.left = std::min(e.right - minimum.width(), p.x());
    if (movesRightEdge(handle))
        e.right = std::max(p.x(), e.left + minimum.width());
    if (movesTopEdge(handle))
        e.top = std::min(e.bottom - minimum.height(), p.y());
    if (movesBottomEdge(handle))
        e.bottom = std::max(p.y(), e.top + minimum.height());
    return e;
}

QRectF frame(const Mark &mark) { return MarkKinds::of(mark).frame(mark); }

Mark moved(const Mark &mark, QPointF delta, QSizeF imageSize)
{
    if (mark.points.empty())
        return mark;
    const QRectF f = frame(mark);
    const double lowerX = std::min(f.left(), 0.0) - f.left();
    const double upperX = std::max(imageSize.width(), f.right()) - f.right();
    const double lowerY = std::min(f.top(), 0.0) - f.top();
    const double upperY = std::max(imageSize.height(), f.bottom()) - f.bottom();
    const double dx = clamped(numberOrZero(delta.x()), lowerX, upperX);
    const double dy = clamped(numberOrZero(delta.y()), lowerY, upperY);

    Mark result = mark;
    for (QPointF &p : result.points)
        p += QPointF(dx, dy);
    return result;
}

Mark resized(const Mark &mark, ResizeHandle handle, QPointF to, QSizeF imageSize)
{
    const double w = imageSize.width(), h = imageSize.height();
    const QPointF p(clamped(numberOrZero(to.x()), 0, w), clamped(numberOrZero(to.y()), 0, h));
    return MarkKinds::of(mark).resized(mark, handle, p, imageSize);
}

std::vector<HandlePoint> handles(const Mark &mark)
{
    const MarkKindTraits &kind = MarkKinds::of(mark);
    if (kind.handles == MarkKindTraits::Handles::ends && !mark.points.empty())
        return {{ResizeHandle::start, mark.points.front()}, {ResizeHandle::end, mark.points.back()}};

    const QRectF f = kind.frame(mark);
    const double midX = f.center().x(), midY = f.center().y();
    std::vector<HandlePoint> result = {
        {ResizeHandle::topLeft, {f.left(), f.top()}},         {ResizeHandle::top, {midX, f.top()}},
        {ResizeHandle::topRight, {f.right(), f.top()}},       {ResizeHandle::right, {f.right(), midY}},
        {ResizeHandle::bottomRight, {f.right(), f.bottom()}}, {ResizeHandle::bottom, {midX, f.bottom()}},
        {ResizeHandle::bottomLeft, {f.left(), f.bottom()}},   {ResizeHandle::left, {f.left(), midY}},
    };
    if (kind.handles == MarkKindTraits::Handles::sides)
        std::erase_if(result, [](const HandlePoint &hp) {
            return hp.handle == ResizeHandle::top || hp.handle == ResizeHandle::bottom;
        });
    return result;
}

std::optional<ResizeHandle> hitHandle(QPointF point, const Mark &mark, double scale)
{
    std::optional<ResizeHandle> nearest;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (const HandlePoint &hp : handles(mark)) {
        const double d = distance(point, hp.point);
        // Strictly closer only: on a tie the earlier handle keeps its place.
        if (d < nearestDistance) {
            nearest = hp.handle;
            nearestDistance = d;
        }
    }
    if (nearest && nearestDistance <= tolerance(handleReach, scale))
        return nearest;
    return std::nullopt;
}

bool handlesCrowd(const Mark &mark, double scale)
{
    const QPointF centre = frame(mark).center();
    const double room = 2 * tolerance(handleReach, scale);
    return std::ranges::any_of(handles(mark), [&](const HandlePoint &hp) { return distance(centre, hp.point) < room; });
}

bool onBody(QPointF point, const Mark &mark, double scale)
{
    const MarkKindTraits &kind = MarkKinds::of(mark);
    if (kind.onBody)
        return kind.onBody(point, mark, scale);
    return inside(kind.frame(mark), point);
}

double segmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const double lengthSquared = d.x() * d.x() + d.y() * d.y();
    if (lengthSquared < 0.0001)
        return distance(p, a);
    const QPointF ap = p - a;
    double t = (ap.x() * d.x() + ap.y() * d.y()) / lengthSquared;
    t = std::isnan(t) ? 0.0 : clamped(t, 0, 1);
    return distance(p, a + t * d);
}

bool hitTest(QPointF point, const Mark &mark, double scale)
{
    const double tol = std::max(tolerance(4, scale), mark.width / 2);
    return MarkKinds::of(mark).hits(point, mark, tol);
}

std::vector<QPointF> arrowHead(const Mark &mark)
{
    if (mark.points.empty())
        return {};
    const QPointF tail = mark.points.front(), tip = mark.points.back();
    const double angle = std::atan2(tip.y() - tail.y(), tip.x() - tail.x());
    const double length = std::max(4 * mark.width, 14.0);
    constexpr double spread = 0.5235987755982988; // 30 degrees
    return {
        tip - length * QPointF(std::cos(angle - spread), std::sin(angle - spread)),
        tip - length * QPointF(std::cos(angle + spread), std::sin(angle + spread)),
    };
}

QRect pixelBounds(const QRectF &rect, QSize imageSize)
{
    const QRectF r = rect.normalized();
    const double left = std::max(r.left(), 0.0);
    const double top = std::max(r.top(), 0.0);
    const double right = std::min(r.right(), double(imageSize.width()));
    const double bottom = std::min(r.bottom(), double(imageSize.height()));
    // Written so that a NaN anywhere leaves the result empty.
    if (!(right > left && bottom > top))
        return {};
    const int x0 = int(std::floor(left)), y0 = int(std::floor(top));
    const int x1 = int(std::ceil(right)), y1 = int(std::ceil(bottom));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

} // namespace AnnotationGeometry
} // namespace tessaloom
