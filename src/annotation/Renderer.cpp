// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/Renderer.h"

#include "annotation/AnnotationGeometry.h"
#include "annotation/AnnotationLimits.h"

#include <QPainter>

namespace tessaloom::Renderer {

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
        const MarkBackdrop backdrop = MarkBackdrop::of(original);
        for (const Mark &mark : marks)
            drawMark(painter, mark, backdrop);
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

bool drawMark(QPainter &painter, const Mark &mark, const MarkBackdrop &backdrop)
{
    if (mark.points.empty())
        return true;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    const bool complete = MarkKinds::of(mark).draw(painter, mark, backdrop);
    painter.restore();
    return complete;
}

void drawMark(QPainter &painter, const Mark &mark, const QImage &original)
{
    drawMark(painter, mark, MarkBackdrop::of(original));
}

} // namespace tessaloom::Renderer
