// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FFmpeg.h"

#include <QImage>
#include <QSize>

#include <vector>

namespace tessaloom {

// Turns captured BGRA images into the encoder's 4:2:0 frames of the movie's size with
// libyuv's SIMD code. A frame that already has the movie's size takes the plain
// conversion. Any other size is scaled and converted a band of rows at a time through
// a buffer small enough to stay in the processor's cache, so the scaled image never
// goes out to memory and back: one pass over the source, none over an intermediate
// image.
//
// libyuv measured several times cheaper than libswscale here: 3840×2160 BGRA into
// 1920×1080 4:2:0 took about 3 ms, libswscale's single pass 9–29 ms depending on the
// filter, with slice threads no better (and recording a 4K screen took 0.6 instead of
// 0.86 CPU seconds per second).
//
// Used by RecordingWriter on its worker thread only.
class FrameConverter {
public:
    explicit FrameConverter(QSize size);

    // Fills `target`, a writable YUV 4:2:0 frame of the movie's size, from `image`.
    // Fails only when the source cannot be scaled (an empty image).
    Result<void> convert(const QImage &image, AVFrame *target);

private:
    QSize size_;
    // One band of scaled BGRA rows, reused from band to band and frame to frame.
    std::vector<uchar> band_;
};

} // namespace tessaloom
