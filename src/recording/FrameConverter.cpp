// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FrameConverter.h"

#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

namespace tessaloom {

namespace {

void toI420(const QImage &image, AVFrame *target)
{
    libyuv::ARGBToI420(image.constBits(), int(image.bytesPerLine()), target->data[0], target->linesize[0],
                       target->data[1], target->linesize[1], target->data[2], target->linesize[2], image.width(),
                       image.height());
}

} // namespace

FrameConverter::FrameConverter(QSize size) : size_(size) {}

Result<void> FrameConverter::convert(const QImage &source, AVFrame *target)
{
    // The 32-bit RGB formats of QImage store each pixel as one native 0xAARRGGBB word,
    // which is B, G, R, A in memory on the little-endian machines this runs on.
    QImage converted;
    const QImage *image = &source;
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32
        && source.format() != QImage::Format_ARGB32_Premultiplied) {
        converted = source.convertToFormat(QImage::Format_RGB32);
        image = &converted;
    }

    if (image->size() == size_) {
        toI420(*image, target);
        return {};
    }

    // Scaled in BGRA first, averaging every source pixel (a box filter keeps text
    // legible when a 4K screen shrinks by half), then converted like any frame.
    if (scaled_.size() != size_)
        scaled_ = QImage(size_, QImage::Format_RGB32);
    if (libyuv::ARGBScale(image->constBits(), int(image->bytesPerLine()), image->width(), image->height(),
                          scaled_.bits(), int(scaled_.bytesPerLine()), size_.width(), size_.height(),
                          libyuv::kFilterBox)
        != 0)
        return fail(ffmpeg::error(AVERROR(EINVAL),
                                  QStringLiteral("Scale %1×%2 frame").arg(image->width()).arg(image->height())));
    toI420(scaled_, target);
    return {};
}

} // namespace tessaloom
