// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FFmpeg.h"

#include <QImage>
#include <QSize>

namespace tessaloom {

// Turns captured BGRA images into the encoder's 4:2:0 frames of the movie's size with
// libyuv's SIMD code, which measured cheaper than libswscale here (recording a
// 3840×2160 screen into 1920×1080 took 0.6 instead of 0.86 CPU seconds per second,
// with more frames kept). A frame that already has the movie's size takes the plain
// conversion; any other size is scaled in BGRA first. Used by RecordingWriter on its worker thread only.
class FrameConverter {
public:
    explicit FrameConverter(QSize size);

    // Fills `target`, a writable YUV 4:2:0 frame of the movie's size, from `image`.
    // Fails only when the source cannot be scaled (an empty image).
    Result<void> convert(const QImage &image, AVFrame *target);

private:
    QSize size_;
    // The scaled BGRA image of a frame of another size, reused from frame to frame.
    QImage scaled_;
};

} // namespace tessaloom
