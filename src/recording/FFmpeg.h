// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Owning handles for the FFmpeg objects the recording code uses, and the conversion of
// FFmpeg's error codes into this program's errors. Included only inside recording/.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "base/Error.h"

#include <memory>

namespace tessaloom::ffmpeg {

struct CodecContextDeleter {
    void operator()(AVCodecContext *p) const { avcodec_free_context(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame *p) const { av_frame_free(&p); }
};
struct PacketDeleter {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
// An input opened with avformat_open_input.
struct InputDeleter {
    void operator()(AVFormatContext *p) const { avformat_close_input(&p); }
};
// An output context whose I/O context, if any, is owned and closed separately.
struct OutputDeleter {
    void operator()(AVFormatContext *p) const { avformat_free_context(p); }
};
struct IOContextDeleter {
    void operator()(AVIOContext *p) const
    {
        if (p)
            av_freep(&p->buffer);
        avio_context_free(&p);
    }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;
using IOContextPtr = std::unique_ptr<AVIOContext, IOContextDeleter>;

// An AVERROR code as an "FFmpeg" error with av_strerror's text; `context` names what
// was being done, so the text reads "Open encoder: Invalid argument".
inline Error error(int code, const QString &context = {})
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    const QString description = QString::fromUtf8(text);
    return Error(ErrorDomain::ffmpeg, code,
                 context.isEmpty() ? description : context + QStringLiteral(": ") + description);
}

} // namespace tessaloom::ffmpeg
