// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/ThumbnailBase.h"

#include "annotation/AnnotationGeometry.h"
#include "annotation/AnnotationLimits.h"
#include "annotation/RegionBlur.h"
#include "annotation/Renderer.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>

namespace tessaloom {
namespace {

// A little slack for rounding: a base made for one picture size serves it exactly.
constexpr qreal scaleSlack = 1.01;

// `area` of a premultiplied picture blurred with a Gaussian of `sigma` pixels, edges
// clamped as the full-size blur clamps them. The full-size blur (annotation/RegionBlur)
// has a fixed deviation and works in tiles of the original; at card scale the areas
// are a few hundred pixels, so a plain separable pass is all it takes.
QImage gaussian(const QImage &source, const QRect &area, double sigma)
{
    if (sigma < 0.25)
        return source.copy(area);
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> weights(size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += weights[size_t(i + radius)] = float(std::exp(-i * i / (2 * sigma * sigma)));
    for (float &weight : weights)
        weight /= sum;

    using Pixel = std::array<float, 4>;
    const int top = std::max(0, area.top() - radius);
    const int bottom = std::min(source.height() - 1, area.bottom() + radius);
    const int columns = area.width();
    const int lastColumn = source.width() - 1;
    std::vector<Pixel> across(size_t((bottom - top + 1) * columns));
    for (int y = top; y <= bottom; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        for (int x = 0; x < columns; ++x) {
            Pixel sum{};
            for (int i = -radius; i <= radius; ++i) {
                const QRgb pixel = line[std::clamp(area.left() + x + i, 0, lastColumn)];
                const float weight = weights[size_t(i + radius)];
                sum[0] += weight * float(qAlpha(pixel));
                sum[1] += weight * float(qRed(pixel));
                sum[2] += weight * float(qGreen(pixel));
                sum[3] += weight * float(qBlue(pixel));
            }
            across[size_t((y - top) * columns + x)] = sum;
        }
    }
    QImage result(area.size(), QImage::Format_ARGB32_Premultiplied);
    auto channel = [](float value) { return std::clamp(int(std::lround(value)), 0, 255); };
    for (int y = 0; y < area.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < columns; ++x) {
            Pixel sum{};
            for (int i = -radius; i <= radius; ++i) {
                const int row = std::clamp(area.top() + y + i, top, bottom) - top;
                const Pixel &pixel = across[size_t(row * columns + x)];
                const float weight = weights[size_t(i + radius)];
                for (size_t c = 0; c < 4; ++c)
                    sum[c] += weight * pixel[c];
            }
            line[x] = qRgba(channel(sum[1]), channel(sum[2]), channel(sum[3]), channel(sum[0]));
        }
    }
    return result;
}

} // namespace

ThumbnailBase ThumbnailBase::make(const QImage &original, QSize size)
{
    ThumbnailBase base;
    base.originalSize_ = original.size();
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
    if (size.width() <= box.width() && size.height() <= box.height())
        return size;
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QSize ThumbnailBase::wholeSize(QSize size, const std::optional<QRectF> &crop, QSize box)
{
    const QRect keep = kept(size, crop);
    const QSize picture = fitted(keep.size(), box);
    const qreal sx = qreal(picture.width()) / keep.width();
    const qreal sy = qreal(picture.height()) / keep.height();
    return QSize(std::max(1, int(std::lround(size.width() * sx))), std::max(1, int(std::lround(size.height() * sy))));
}

std::optional<QImage> ThumbnailBase::flatten(const std::vector<Mark> &marks, const std::optional<QRectF> &crop,
                                             QSize box) const
{
    if (isNull() || originalSize_.isEmpty())
        return std::nullopt;
    const QRect keep = kept(originalSize_, crop);
    const QSize target = fitted(keep.size(), box);
    const qreal sx = qreal(target.width()) / keep.width();
    const qreal sy = qreal(target.height()) / keep.height();
    // The whole original at the picture's scale, then the part the crop keeps.
    const QSize whole = wholeSize(originalSize_, crop, box);
    if (whole.width() > scaleSlack * image_.width() || whole.height() > scaleSlack * image_.height())
        return std::nullopt;
    const QImage scaled =
        whole == image_.size() ? image_ : image_.scaled(whole, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QPoint origin(std::clamp(int(std::lround(keep.x() * sx)), 0, std::max(0, whole.width() - target.width())),
                        std::clamp(int(std::lround(keep.y() * sy)), 0, std::max(0, whole.height() - target.height())));
    const QImage plain = scaled.copy(QRect(origin, target)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (plain.isNull())
        return std::nullopt;

    QImage canvas = plain.copy();
    canvas.setDevicePixelRatio(1);
    QPainter painter(&canvas);
    if (!painter.isActive())
        return std::nullopt;
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // Marks are in the original's pixels.
    const QTransform toCanvas = QTransform::fromTranslate(-origin.x(), -origin.y()).scale(sx, sy);
    for (const Mark &mark : marks) {
        if (mark.kind != MarkKind::blur) {
            painter.setTransform(toCanvas);
            Renderer::drawMark(painter, mark, plain);
            continue;
        }
        // Blur marks show the picture without marks, blurred as much as the full-size
        // blur is at this scale, replacing whatever was drawn there before.
        const QRect region = AnnotationGeometry::pixelBounds(mark.bounds(), originalSize_);
        const QRect area = toCanvas.mapRect(QRectF(region)).toAlignedRect() & canvas.rect();
        if (region.isEmpty() || area.isEmpty())
            continue;
        painter.save();
        painter.resetTransform();
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(area.topLeft(), gaussian(plain, area, RegionBlur::sigma * sx));
        painter.restore();
    }
    painter.end();
    return canvas;
}

} // namespace tessaloom
