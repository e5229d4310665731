// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/Renderer.h"

#include "annotation/AnnotationGeometry.h"
#include "annotation/AnnotationLimits.h"
#include "annotation/RegionBlur.h"
#include "annotation/TextLayout.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cmath>

namespace tessaloom::Renderer {
namespace {

QPen strokePen(const Mark &mark)
{
    // A width that is not a positive finite number strokes the thinnest line the
    // painter draws rather than failing or covering the image.
    const double width = std::isfinite(mark.width) && mark.width > 0 ? mark.width : 0.0;
    QPen pen(TextLayout::color(mark), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

QPainterPath arrowPath(const Mark &mark)
{
    const QPointF tip = mark.points.back();
    QPainterPath path(mark.points.front());
    path.lineTo(tip);
    for (const QPointF &barb : AnnotationGeometry::arrowHead(mark)) {
        path.moveTo(tip);
        path.lineTo(barb);
    }
    return path;
}

QPainterPath penPath(const Mark &mark)
{
    QPainterPath path(mark.points.front());
    for (size_t i = 1; i < mark.points.size(); ++i)
        path.lineTo(mark.points[i]);
    return path;
}

void drawBlur(QPainter &painter, const Mark &mark, const QImage &original)
{
    const QRect region = AnnotationGeometry::pixelBounds(mark.bounds(), original.size());
    if (region.isEmpty())
        return;
    const QImage blurred = RegionBlur::blurred(original, region);
    if (blurred.isNull())
        return;
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(region), blurred);
}

} // namespace

std::optional<QImage> image(const QImage &original, const std::vector<Mark> &marks, const std::optional<QRectF> &crop)
{
    if (original.isNull())
        return std::nullopt;
    // Converting copies the original's pixels unchanged into the working bitmap, which is
    // what drawing it with the copy operation would do, only faster.
    QImage canvas = original.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return std::nullopt;
    canvas.setDevicePixelRatio(1);
    {
        QPainter painter(&canvas);
        if (!painter.isActive())
            return std::nullopt;
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        for (const Mark &mark : marks)
            drawMark(painter, mark, original);
    }
    if (!crop)
        return canvas;
    // A crop that keeps too few pixels either way is ignored: the whole image is used.
    const QRect cropRect = AnnotationGeometry::pixelBounds(*crop, canvas.size());
    if (cropRect.width() < AnnotationLimits::minimumCropSide || cropRect.height() < AnnotationLimits::minimumCropSide)
        return canvas;
    QImage cropped = canvas.copy(cropRect);
    if (cropped.isNull())
        return std::nullopt;
    return cropped;
}

void drawMark(QPainter &painter, const Mark &mark, const QImage &original)
{
    if (mark.points.empty())
        return;
    painter.save();
    painter.setPen(strokePen(mark));
    painter.setBrush(Qt::NoBrush);
    if (mark.kind == MarkKind::rectangle)
        painter.drawRect(mark.bounds());
    else if (mark.kind == MarkKind::arrow)
        painter.drawPath(arrowPath(mark));
    else if (mark.kind == MarkKind::pen)
        painter.drawPath(penPath(mark));
    else if (mark.kind == MarkKind::text)
        TextLayout::draw(painter, mark);
    else if (mark.kind == MarkKind::blur)
        drawBlur(painter, mark, original);
    painter.restore();
}

} // namespace tessaloom::Renderer
