// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/MovieInspection.h"

#include "recording/FFmpeg.h"

#include <QFile>

namespace tessaloom {

namespace {

bool decodesAFrame(AVFormatContext *input, int streamIndex)
{
    const AVCodecParameters *parameters = input->streams[streamIndex]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return false;
    ffmpeg::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return false;
    ffmpeg::PacketPtr packet(av_packet_alloc());
    ffmpeg::FramePtr frame(av_frame_alloc());
    bool flushed = false;
    while (!flushed) {
        const int read = av_read_frame(input, packet.get());
        if (read < 0) {
            avcodec_send_packet(decoder.get(), nullptr);
            flushed = true;
        } else {
            const bool ours = packet->stream_index == streamIndex;
            if (ours && avcodec_send_packet(decoder.get(), packet.get()) < 0) {
                av_packet_unref(packet.get());
                return false;
            }
            av_packet_unref(packet.get());
            if (!ours)
                continue;
        }
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == 0)
            return true;
        if (received != AVERROR(EAGAIN))
            return false;
    }
    return false;
}

} // namespace

MovieInspection MovieInspection::of(const QString &path)
{
    MovieInspection result;
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return result;
    ffmpeg::InputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return result;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            ++result.audioStreams;
    if (input->duration > 0)
        result.durationSeconds = double(input->duration) / AV_TIME_BASE;
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    result.playable = video >= 0 && decodesAFrame(input.get(), video);
    return result;
}

} // namespace tessaloom
