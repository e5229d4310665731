// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/Mark.h"

#include <QImage>
#include <QRectF>
#include <QSize>

#include <optional>
#include <vector>

namespace tessaloom {

// A capture's original kept at about thumbnail scale, so that a card can be drawn again
// after an edit without decoding the original or the export: the marks are drawn over
// it at the same scale. The picture equals the original flattened and then scaled down
// up to resampling: strokes and text are drawn at the smaller scale, and blur marks blur
// the scaled picture with the blur's deviation scaled alike.
//
// Made on a pool thread; a base is an immutable value. flatten() may run on any thread.
class ThumbnailBase {
public:
    ThumbnailBase() = default;
    // `original` scaled to `size` (never enlarged).
    static ThumbnailBase make(const QImage &original, QSize size);
    // A picture that already is the whole original at a smaller size.
    static ThumbnailBase wrap(QImage picture, QSize originalSize);

    bool isNull() const { return image_.isNull(); }
    QSize originalSize() const { return originalSize_; }

    // The capture flattened with `marks` and `crop` and fitted into `box`, the same size
    // as the full-size picture fitted there. None when this base has too few pixels for
    // it (a crop that enlarges what is left of the picture past the base's scale).
    std::optional<QImage> flatten(const std::vector<Mark> &marks, const std::optional<QRectF> &crop, QSize box) const;

    // The part of an original of `size` that a flattened picture keeps: the crop, unless
    // it keeps too few pixels either way, in which case the whole original.
    static QRect kept(QSize size, const std::optional<QRectF> &crop);
    // A flattened picture of `size` fitted into `box`: shrunk keeping its aspect, never
    // enlarged.
    static QSize fitted(QSize size, QSize box);
    // The whole original of `size` at the scale at which what the crop keeps of it
    // becomes a card picture of `box`: the size of a base that serves it exactly.
    static QSize wholeSize(QSize size, const std::optional<QRectF> &crop, QSize box);

private:
    QImage image_;
    QSize originalSize_;
};

} // namespace tessaloom
