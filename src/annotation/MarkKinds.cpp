// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/MarkKinds.h"

#include "annotation/AnnotationLimits.h"
#include "annotation/RegionBlur.h"
#include "annotation/TextLayout.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace tessaloom {
namespace {

using AnnotationGeometry::inside;
using AnnotationGeometry::segmentDistance;

// ---- Shared by several kinds -----------------------------------------------------------

QPen strokePen(const Mark &mark)
{
    // A width that is not a positive finite number strokes the thinnest line the
    // painter draws rather than failing or covering the image.
    const double width = std::isfinite(mark.width) && mark.width > 0 ? mark.width : 0.0;
    return QPen(TextLayout::color(mark), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QRectF pointBounds(const Mark &mark) { return mark.bounds(); }

bool insideFrame(QPointF point, const Mark &mark, double) { return inside(mark.bounds(), point); }

bool drawNothing(QPainter &, const Mark &, const MarkBackdrop &) { return true; }

// Box kinds: two corners, resized by moving the edges the handle moves.
Mark resizedBox(const Mark &mark, ResizeHandle handle, QPointF to, QSizeF)
{
    const double side = AnnotationLimits::minimumBoxSide;
    const AnnotationGeometry::Edges e = AnnotationGeometry::dragged(mark.bounds(), handle, to, QSizeF(side, side));
    Mark result = mark;
    result.points = {QPointF(e.left, e.top), QPointF(e.right, e.bottom)};
    return result;
}

// ---- Arrow -----------------------------------------------------------------------------

bool drawArrow(QPainter &painter, const Mark &mark, const MarkBackdrop &)
{
    const QPointF tip = mark.points.back();
    QPainterPath path(mark.points.front());
    path.lineTo(tip);
    for (const QPointF &barb : AnnotationGeometry::arrowHead(mark)) {
        path.moveTo(tip);
        path.lineTo(barb);
    }
    painter.setPen(strokePen(mark));
    painter.drawPath(path);
    return true;
}

Mark resizedArrow(const Mark &mark, ResizeHandle handle, QPointF to, QSizeF)
{
    if (mark.points.size() < 2)
        return mark;
    const bool movesStart = handle == ResizeHandle::start;
    const QPointF fixed = movesStart ? mark.points.back() : mark.points.front();
    if (!(std::hypot(to.x() - fixed.x(), to.y() - fixed.y()) >= 2))
        return mark;
    Mark result = mark;
    (movesStart ? result.points.front() : result.points.back()) = to;
    return result;
}

bool arrowHits(QPointF point, const Mark &mark, double tolerance)
{
    if (mark.points.empty())
        return inside(mark.bounds(), point);
    const QPointF tail = mark.points.front(), tip = mark.points.back();
    if (segmentDistance(point, tail, tip) <= tolerance)
        return true;
    const std::vector<QPointF> barbs = AnnotationGeometry::arrowHead(mark);
    return std::ranges::any_of(barbs, [&](QPointF barb) { return segmentDistance(point, tip, barb) <= tolerance; });
}

// The shaft between its two ends: a press near either end grabs that end instead.
bool onArrowBody(QPointF point, const Mark &mark, double scale)
{
    if (mark.points.size() < 2)
        return false;
    const QPointF a = mark.points.front(), d = mark.points.back() - a, ap = point - a;
    const double lengthSquared = d.x() * d.x() + d.y() * d.y();
    const double t = (ap.x() * d.x() + ap.y() * d.y()) / lengthSquared;
    return t > 0 && t < 1 && AnnotationGeometry::hitTest(point, mark, scale);
}

void arrowIcon(QPainter &painter, const QColor &)
{
    painter.drawLine(QPointF(5, 19), QPointF(19, 5));
    const QPointF head[] = {{11, 5}, {19, 5}, {19, 13}};
    painter.drawPolyline(head, int(std::size(head)));
}

// ---- Rectangle -------------------------------------------------------------------------

bool drawRectangle(QPainter &painter, const Mark &mark, const MarkBackdrop &)
{
    painter.setPen(strokePen(mark));
    painter.drawRect(mark.bounds());
    return true;
}

// Only the outline is live, so marks inside a rectangle stay reachable. A shrunk
// rectangle that is empty contains nothing, which makes a thin one live inside.
bool rectangleHits(QPointF point, const Mark &mark, double tol)
{
    const QRectF b = mark.bounds();
    return inside(b.adjusted(-tol, -tol, tol, tol), point) && !inside(b.adjusted(tol, tol, -tol, -tol), point);
}

void rectangleIcon(QPainter &painter, const QColor &) { painter.drawRoundedRect(QRectF(4, 6, 16, 12), 1.5, 1.5); }

// ---- Text ------------------------------------------------------------------------------

bool drawText(QPainter &painter, const Mark &mark, const MarkBackdrop &)
{
    painter.setPen(strokePen(mark));
    TextLayout::draw(painter, mark);
    return true;
}

// The first point (or the origin) and the measured text size.
QRectF textFrame(const Mark &mark)
{
    const QPointF origin = mark.points.empty() ? QPointF(0, 0) : mark.points.front();
    return QRectF(origin, TextLayout::size(mark));
}

// Only the box's width changes; its height follows from the text, and a box that would
// no longer fit the image is refused.
Mark resizedText(const Mark &mark, ResizeHandle handle, QPointF to, QSizeF imageSize)
{
    const QRectF f = textFrame(mark);
    const double imageHeight = imageSize.height();
    const AnnotationGeometry::Edges box = AnnotationGeometry::dragged(
        f, handle, to, QSizeF(std::min(imageSize.width(), AnnotationLimits::minimumTextBoxWidth), 0));
    Mark result = mark;
    result.points = {QPointF(box.left, f.top())};
    result.textBoxWidth = box.right - box.left;
    result.fontSize = TextLayout::effectiveFontSize(mark);
    const double h = TextLayout::size(result).height();
    if (h > std::max(imageHeight, f.height()))
        return mark;
    result.points.front().setY(std::max(0.0, std::min(imageHeight - h, f.top())));
    return result;
}

bool textHits(QPointF point, const Mark &mark, double) { return inside(textFrame(mark), point); }

void textIcon(QPainter &painter, const QColor &)
{
    const QPointF letter[] = {{5, 19}, {12, 4.5}, {19, 19}};
    painter.drawPolyline(letter, int(std::size(letter)));
    painter.drawLine(QPointF(8, 13.5), QPointF(16, 13.5));
}

// ---- Pen -------------------------------------------------------------------------------

bool drawPen(QPainter &painter, const Mark &mark, const MarkBackdrop &)
{
    QPainterPath path(mark.points.front());
    for (size_t i = 1; i < mark.points.size(); ++i)
        path.lineTo(mark.points[i]);
    painter.setPen(strokePen(mark));
    painter.drawPath(path);
    return true;
}

// Maps a coordinate from the old span [oldMin, oldMin + oldSize] onto [low, high]; a
// degenerate old span lands in the middle of the new one.
double remapped(double v, double oldMin, double oldSize, double low, double high)
{
    if (oldSize > 0.001)
        return (v - oldMin) * (high - low) / oldSize + low;
    return (low + high) / 2;
}

// Every point keeps its place relative to the frame.
Mark resizedPen(const Mark &mark, ResizeHandle handle, QPointF to, QSizeF)
{
    const double side = AnnotationLimits::minimumBoxSide;
    const QRectF f = mark.bounds();
    const AnnotationGeometry::Edges e = AnnotationGeometry::dragged(f, handle, to, QSizeF(side, side));
    Mark result = mark;
    for (QPointF &q : result.points)
        q = QPointF(remapped(q.x(), f.left(), f.width(), e.left, e.right),
                    remapped(q.y(), f.top(), f.height(), e.top, e.bottom));
    return result;
}

bool penHits(QPointF point, const Mark &mark, double tolerance)
{
    for (size_t k = 0; k + 1 < mark.points.size(); ++k)
        if (segmentDistance(point, mark.points[k], mark.points[k + 1]) <= tolerance)
            return true;
    return false;
}

void penIcon(QPainter &painter, const QColor &)
{
    const QPointF body[] = {{4, 20}, {5.5, 14.5}, {15.5, 4.5}, {19.5, 8.5}, {9.5, 18.5}};
    painter.drawPolygon(body, int(std::size(body)));
    painter.drawLine(QPointF(5.5, 14.5), QPointF(9.5, 18.5));
    painter.drawLine(QPointF(13.5, 6.5), QPointF(17.5, 10.5));
}

// ---- Blur ------------------------------------------------------------------------------

// Blurred pixels of the backdrop replace whatever lies below.
bool drawBlur(QPainter &painter, const Mark &mark, const MarkBackdrop &backdrop)
{
    const QRect region = AnnotationGeometry::pixelBounds(mark.bounds(), backdrop.originalSize);
    if (region.isEmpty())
        return true;
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (backdrop.isOriginal && backdrop.tileReady)
        return RegionBlur::draw(painter, backdrop.picture, region, backdrop.tileReady);
    if (backdrop.isOriginal) {
        const QImage blurred = RegionBlur::blurred(backdrop.picture, region);
        if (!blurred.isNull())
            painter.drawImage(QRectF(region), blurred);
        return true;
    }
    // A smaller picture is blurred as much as the original's blur is at its scale, over
    // the whole picture pixels the region covers there.
    const QRect area = backdrop.toPicture.mapRect(QRectF(region)).toAlignedRect() & backdrop.picture.rect();
    if (area.isEmpty())
        return true;
    const QImage blurred = RegionBlur::blurredAtScale(backdrop.picture, area, backdrop.toPicture.m11());
    if (!blurred.isNull()) {
        painter.resetTransform();
        painter.drawImage(area.topLeft(), blurred);
    }
    return true;
}

bool blurHits(QPointF point, const Mark &mark, double) { return inside(mark.bounds(), point); }

// The blur of a large capture takes a while; started in the background as soon as the
// tool is chosen, the first blur drawn shows at once.
void prepareBlur(const QImage &original) { RegionBlur::prepare(original, original.rect(), {}); }

void blurIcon(QPainter &painter, const QColor &color)
{
    QPainterPath drop;
    drop.moveTo(12, 3);
    drop.cubicTo(9, 8, 5.5, 11, 5.5, 15);
    drop.cubicTo(5.5, 18.6, 8.4, 21.5, 12, 21.5);
    drop.cubicTo(15.6, 21.5, 18.5, 18.6, 18.5, 15);
    drop.cubicTo(18.5, 11, 15, 8, 12, 3);
    painter.drawPath(drop);
    painter.save();
    painter.setClipRect(QRectF(0, 0, 12, 24));
    painter.fillPath(drop, color);
    painter.restore();
}

void noIcon(QPainter &, const QColor &) {}

// An arrow or pen stroke no longer than this many view points either way (and no more
// than one image pixel when the capture is magnified) is a shaky click, not a mark.
// Pointers move in whole view points: two of them are a shake, three a stroke.
constexpr double strokeMinimum = 2.5;

using H = MarkKindTraits::Handles;

// The kinds, in the toolbar's order.
const MarkKindTraits kinds[] = {
    // kind, label, icon, cursor, usesTextStyle, freehand, shortestOnScreen, minimumSide,
    // draw, frame, handles, resized, hits, onBody, toolChosen
    {"arrow", QT_TRANSLATE_NOOP("EditorWindow", "Arrow"), arrowIcon, Qt::CrossCursor, false, false, strokeMinimum, 0,
     drawArrow, pointBounds, H::ends, resizedArrow, arrowHits, onArrowBody, nullptr},
    {"rectangle", QT_TRANSLATE_NOOP("EditorWindow", "Rectangle"), rectangleIcon, Qt::CrossCursor, false, false, 0,
     AnnotationLimits::minimumBoxSide, drawRectangle, pointBounds, H::frame, resizedBox, rectangleHits, nullptr,
     nullptr},
    {"text", QT_TRANSLATE_NOOP("EditorWindow", "Text"), textIcon, Qt::IBeamCursor, true, false, 0, 0, drawText,
     textFrame, H::sides, resizedText, textHits, nullptr, nullptr},
    {"pen", QT_TRANSLATE_NOOP("EditorWindow", "Pen"), penIcon, Qt::CrossCursor, false, true, strokeMinimum, 0, drawPen,
     pointBounds, H::frame, resizedPen, penHits, nullptr, nullptr},
    {"blur", QT_TRANSLATE_NOOP("EditorWindow", "Blur"), blurIcon, Qt::CrossCursor, false, false, 0,
     AnnotationLimits::minimumBoxSide, drawBlur, pointBounds, H::frame, resizedBox, blurHits, nullptr, prepareBlur},
};

// Kinds of no row are kept and saved back unchanged, drawn as nothing and handled as a
// plain box.
const MarkKindTraits unknown = {.kind = "",
                                .label = "",
                                .drawIcon = noIcon,
                                .cursor = Qt::CrossCursor,
                                .usesTextStyle = false,
                                .freehand = false,
                                .shortestOnScreen = 0,
                                .minimumSide = 0,
                                .draw = drawNothing,
                                .frame = pointBounds,
                                .handles = H::frame,
                                .resized = resizedBox,
                                .hits = insideFrame,
                                .onBody = nullptr,
                                .toolChosen = nullptr};

} // namespace

namespace MarkKinds {

std::span<const MarkKindTraits> all() { return kinds; }

const MarkKindTraits &of(const QString &kind)
{
    for (const MarkKindTraits &traits : kinds)
        if (kind == QLatin1StringView(traits.kind.data(), qsizetype(traits.kind.size())))
            return traits;
    return unknown;
}

const MarkKindTraits &of(const Mark &mark) { return of(mark.kind); }

bool isKnown(const MarkKindTraits &traits) { return &traits != &unknown; }

} // namespace MarkKinds
} // namespace tessaloom
