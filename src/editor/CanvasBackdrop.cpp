// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/CanvasBackdrop.h"

#include "annotation/Renderer.h"

#include <QPainter>

#include <cmath>

namespace tessaloom {
namespace {

bool sameView(const CanvasBackdrop::View &a, const CanvasBackdrop::View &b)
{
    return a.scale == b.scale && exactlyEqual(a.offset, b.offset) && a.pixelRatio == b.pixelRatio;
}

} // namespace

void CanvasBackdrop::prepare(const QImage &original, const std::vector<Mark> &marks, std::optional<size_t> lifted,
                             const View &view, const std::function<void()> &tileReady)
{
    if (valid_ && originalKey_ == original.cacheKey() && lifted_ == lifted && sameView(view_, view) && marks_ == marks)
        return;

    originalKey_ = original.cacheKey();
    marks_ = marks;
    lifted_ = lifted;
    view_ = view;
    valid_ = true;
    complete_ = true;

    const double factor = view.scale * view.pixelRatio;
    const QPointF corner = view.offset * view.pixelRatio;
    const QRectF target(corner, QSizeF(original.width() * factor, original.height() * factor));
    const QRect pixels = target.toAlignedRect();
    devicePosition_ = pixels.topLeft();
    devicePhase_ = corner - QPointF(devicePosition_);
    deviceSize_ = pixels.size();

    renderScaledOriginal(original, view, QSize(qRound(target.width()), qRound(target.height())));

    below_ = layer();
    {
        QPainter painter(&below_);
        // A magnified capture shows its pixels as crisp squares, as the export has them.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, factor < 1);
        painter.translate(devicePhase_);
        painter.scale(factor, factor);
        const QRectF imageRect(0, 0, original.width(), original.height());
        if (scaledOriginal_.isNull())
            painter.drawImage(imageRect, original);
        else
            painter.drawImage(imageRect, scaledOriginal_);
    }
    const size_t split = lifted ? std::min(*lifted, marks.size()) : marks.size();
    paintMarks(below_, original, marks, 0, split, tileReady);

    above_ = QImage();
    if (lifted && split + 1 < marks.size()) {
        above_ = layer();
        paintMarks(above_, original, marks, split + 1, marks.size(), tileReady);
    }
}

void CanvasBackdrop::renderScaledOriginal(const QImage &original, const View &view, QSize deviceSize)
{
    // At one device pixel per image pixel, or when magnifying, the original is drawn
    // directly; only a reduction is worth a resampled copy.
    if (view.scale * view.pixelRatio >= 1 || deviceSize.isEmpty()) {
        scaledOriginal_ = QImage();
        scaledKey_ = 0;
        return;
    }
    if (!scaledOriginal_.isNull() && scaledKey_ == original.cacheKey() && scaledSize_ == deviceSize)
        return;
    scaledOriginal_ = original.scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    scaledKey_ = original.cacheKey();
    scaledSize_ = deviceSize;
}

QImage CanvasBackdrop::layer() const
{
    QImage image(deviceSize_.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

MarkBackdrop CanvasBackdrop::backdropOf(const QImage &original, const std::function<void()> &tileReady)
{
    // A frame never waits for a blur, whether or not someone is to hear of its tiles.
    return MarkBackdrop::of(original, [tileReady] {
        if (tileReady)
            tileReady();
    });
}

bool CanvasBackdrop::drawMark(QPainter &painter, const Mark &mark, const QImage &original,
                              const std::function<void()> &tileReady)
{
    return Renderer::drawMark(painter, mark, backdropOf(original, tileReady));
}

void CanvasBackdrop::paintMarks(QImage &target, const QImage &original, const std::vector<Mark> &marks, size_t from,
                                size_t to, const std::function<void()> &tileReady)
{
    if (from >= to)
        return;
    const double factor = view_.scale * view_.pixelRatio;
    QPainter painter(&target);
    // The same hints the renderer flattens with, so that at one device pixel per image
    // pixel the canvas shows exactly the exported pixels.
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.translate(devicePhase_);
    painter.scale(factor, factor);
    painter.setClipRect(QRectF(0, 0, original.width(), original.height()));
    const MarkBackdrop backdrop = backdropOf(original, tileReady);
    for (size_t i = from; i < to; ++i)
        complete_ = Renderer::drawMark(painter, marks[i], backdrop) && complete_;
}

void CanvasBackdrop::drawLayer(QPainter &painter, const QImage &layer) const
{
    if (layer.isNull())
        return;
    // Layers are in device pixels; drawing them at their device position in an identity
    // device transform copies them pixel for pixel.
    painter.save();
    painter.resetTransform();
    painter.scale(1 / view_.pixelRatio, 1 / view_.pixelRatio);
    painter.drawImage(devicePosition_, layer);
    painter.restore();
}

void CanvasBackdrop::drawBelow(QPainter &painter) const { drawLayer(painter, below_); }

void CanvasBackdrop::drawAbove(QPainter &painter) const { drawLayer(painter, above_); }

} // namespace tessaloom
