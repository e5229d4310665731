#include "recording/FrameConverter.h"

#include <libyuv/convert.h>

namespace tessaloom {

FrameConverter::FrameConverter(QSize size) : m_size(size) {}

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

    if (image->size() == m_size) {
        libyuv::ARGBToI420(image->constBits(), int(image->bytesPerLine()), target->data[0], target->linesize[0],
                           target->data[1], target->linesize[1], target->data[2], target->linesize[2],
                           m_size.width(), m_size.height());
        return {};
    }

    m_scaler.reset(sws_getCachedContext(m_scaler.release(), image->width(), image->height(), AV_PIX_FMT_BGRA,
                                        m_size.width(), m_size.height(), AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                        nullptr, nullptr, nullptr));
    if (!m_scaler)
        return fail(ffmpeg::error(AVERROR(EINVAL), QStringLiteral("Scale %1×%2 frame").arg(image->width()).arg(image->height())));
    const uint8_t *sourcePlanes[4] = {image->constBits(), nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {int(image->bytesPerLine()), 0, 0, 0};
    sws_scale(m_scaler.get(), sourcePlanes, sourceStrides, 0, image->height(), target->data, target->linesize);
    return {};
}

} // namespace tessaloom
