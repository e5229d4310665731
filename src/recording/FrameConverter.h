#pragma once

#include "recording/FFmpeg.h"

#include <QImage>
#include <QSize>

namespace tessaloom {

// Turns captured BGRA images into the encoder's 4:2:0 frames of the movie's size. A
// frame that already has that size takes the plain conversion (libyuv's SIMD
// BGRA → I420, several times cheaper than libswscale's); any other size is scaled and
// converted in one pass by libswscale, whose context is made on first need and kept.
// Used by RecordingWriter on its worker thread only.
class FrameConverter {
public:
    explicit FrameConverter(QSize size);

    // Fills `target`, a writable YUV 4:2:0 frame of the movie's size, from `image`.
    // Fails only when libswscale cannot handle the source size.
    Result<void> convert(const QImage &image, AVFrame *target);

private:
    QSize m_size;
    ffmpeg::SwsPtr m_scaler;
};

} // namespace tessaloom
