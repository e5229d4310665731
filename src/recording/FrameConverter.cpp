// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FrameConverter.h"

#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

#include <algorithm>

namespace tessaloom {

namespace {

// Rows of the movie scaled and converted at a time: 32 rows of 1920 pixels are 240 KiB,
// which stay in the second-level cache between scaling and converting. An even count
// keeps each band's chroma rows its own.
constexpr int bandRows = 32;

void toI420(const uchar *pixels, int stride, AVFrame *target, int firstRow, int width, int rows)
{
    const int chromaRow = firstRow / 2;
    libyuv::ARGBToI420(pixels, stride, target->data[0] + qsizetype(firstRow) * target->linesize[0], target->linesize[0],
                       target->data[1] + qsizetype(chromaRow) * target->linesize[1], target->linesize[1],
                       target->data[2] + qsizetype(chromaRow) * target->linesize[2], target->linesize[2], width, rows);
}

} // namespace

FrameConverter::FrameConverter(QSize size) : size_(size), band_(size_t(size.width()) * 4 * bandRows, 0) {}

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
        toI420(image->constBits(), int(image->bytesPerLine()), target, 0, size_.width(), size_.height());
        return {};
    }

    // Scaled averaging every source pixel (a box filter keeps text legible when a 4K
    // screen shrinks by half). libyuv scales a band of rows of the whole scaled image
    // into a destination addressed as the whole image's, so the band's buffer is
    // passed as if it began `first` rows earlier; libyuv adds them back.
    const int stride = size_.width() * 4;
    for (int first = 0; first < size_.height(); first += bandRows) {
        const int rows = std::min(bandRows, size_.height() - first);
        auto *origin = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(band_.data())
                                                   - uintptr_t(qsizetype(first) * stride));
        if (libyuv::ARGBScaleClip(image->constBits(), int(image->bytesPerLine()), image->width(), image->height(),
                                  origin, stride, size_.width(), size_.height(), 0, first, size_.width(), rows,
                                  libyuv::kFilterBox)
            != 0)
            return fail(ffmpeg::error(AVERROR(EINVAL),
                                      QStringLiteral("Scale %1×%2 frame").arg(image->width()).arg(image->height())));
        toI420(band_.data(), stride, target, first, size_.width(), rows);
    }
    return {};
}

} // namespace tessaloom
