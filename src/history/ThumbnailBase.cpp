// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/ThumbnailBase.h"

#include "annotation/AnnotationGeometry.h"
#include "annotation/AnnotationLimits.h"
#include "annotation/Renderer.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace tessaloom {
namespace {

// A little slack for rounding: a base made for one picture size serves it exactly.
constexpr qreal scaleSlack = 1.01;

} // namespace

ThumbnailBase ThumbnailBase::make(const QImage &original, QSize size)
{
    ThumbnailBase base;
    base.originalSize_ = original.size();
    // The size is capped at the original's and raised to at least 1×1, so a base is never
    // enlarged: an original of 1000×800 asked for 2000×100 is kept at 1000×100.
    size = size.boundedTo(original.size()).expandedTo(QSize(1, 1));
    base.image_ =
        size == original.size() ? original : original.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return base;
}

ThumbnailBase ThumbnailBase::wrap(QImage picture, QSize originalSize)
{
    ThumbnailBase base;
    base.image_ = std::move(picture);
    base.originalSize_ = originalSize;
    return base;
}

// The crop is turned into pixel bounds of `size`; when either side is under the minimum crop side,
// the whole original is used instead.
QRect ThumbnailBase::kept(QSize size, const std::optional<QRectF> &crop)
{
    if (crop) {
        const QRect bounds = AnnotationGeometry::pixelBounds(*crop, size);
        if (bounds.width() >= AnnotationLimits::minimumCropSide && bounds.height() >= AnnotationLimits::minimumCropSide)
            return bounds;
    }
    return QRect(QPoint(0, 0), size);
}

QSize ThumbnailBase::fitted(QSize size, QSize box)
{
    // A picture that already fits is returned unchanged: 800×600 into 400×400 becomes 400×300,
    // while 300×200 stays 300×200.
    if (size.width() <= box.width() && size.height() <= box.height())
        return size;
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QSize ThumbnailBase::wholeSize(QSize size, const std::optional<QRectF> &crop, QSize box)
{
    // For example, a 2000×1000 original whose crop keeps 1000×500 fits a 400×400 box as 400×200, a
    // scale of 0.4, so the whole original becomes 800×400.
    const QRect keep = kept(size, crop);
    const QSize picture = fitted(keep.size(), box);
    const qreal sx = qreal(picture.width()) / keep.width();
    const qreal sy = qreal(picture.height()) / keep.height();
    return QSize(std::max(1, int(std::lround(size.width() * sx))), std::max(1, int(std::lround(size.height() * sy))));
}

std::optional<QImage> ThumbnailBase::flatten(const std::vector<Mark> &marks, const std::optional<QRectF> &crop,
                                             QSize box) const
{
    // An empty original size gives no keep rectangle to divide by, so there is nothing to flatten.
    if (isNull() || originalSize_.isEmpty())
        return std::nullopt;
    const QRect keep = kept(originalSize_, crop);
    const QSize target = fitted(keep.size(), box);
    const qreal sx = qreal(target.width()) / keep.width();
    const qreal sy = qreal(target.height()) / keep.height();
    // The whole original at the picture's scale, then the part the crop keeps.
    const QSize whole = wholeSize(originalSize_, crop, box);
    // The base must hold at least the pixels the target scale needs, within one percent of
    // rounding; otherwise the picture would be enlarged from too few pixels.
    if (whole.width() > scaleSlack * image_.width() || whole.height() > scaleSlack * image_.height())
        return std::nullopt;
    const QImage scaled =
        whole == image_.size() ? image_ : image_.scaled(whole, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The crop's offset is taken at the picture's scale and clamped so the copied rectangle stays
    // inside `whole`; in the example above, 1000 × 0.4 gives an x of 400, which is the largest
    // allowed (800 − 400).
    const QPoint origin(std::clamp(int(std::lround(keep.x() * sx)), 0, std::max(0, whole.width() - target.width())),
                        std::clamp(int(std::lround(keep.y() * sy)), 0, std::max(0, whole.height() - target.height())));
    const QImage plain = scaled.copy(QRect(origin, target)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (plain.isNull())
        return std::nullopt;

    // Marks are painted onto this copy, while `plain` stays the unmarked picture that the blur
    // backdrop samples.
    QImage canvas = plain.copy();
    canvas.setDevicePixelRatio(1);
    QPainter painter(&canvas);
    if (!painter.isActive())
        return std::nullopt;
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // Marks are in the original's pixels; blur marks show the picture without marks,
    // blurred as much as the full-size blur is at this scale.
    const QTransform toCanvas = QTransform::fromTranslate(-origin.x(), -origin.y()).scale(sx, sy);
    const MarkBackdrop backdrop = MarkBackdrop::scaled(plain, originalSize_, toCanvas);
    for (const Mark &mark : marks) {
        // The transform is set again before each mark, so every mark starts from the same mapping
        // from original pixels to canvas pixels.
        painter.setTransform(toCanvas);
        Renderer::drawMark(painter, mark, backdrop);
    }
    painter.end();
    return canvas;
}

} // namespace tessaloom
