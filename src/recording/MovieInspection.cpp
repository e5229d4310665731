// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/MovieInspection.h"

#include "recording/FFmpeg.h"

#include <QFile>
#include <QtEndian>

namespace tessaloom {

namespace {

// Reads packets from the current position of `input` until the decoder of `streamIndex` yields one
// frame, and returns true only then; packets of other streams are skipped undecoded.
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
        // On end of input or a read error, a null packet flushes the decoder so it releases frames
        // it still holds; one more receive follows.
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
        // EAGAIN means the decoder wants more packets; any other code, including end of stream
        // after the flush, means no frame.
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
    // duration is in AV_TIME_BASE units, so 2500000 gives 2.5 seconds; a duration not above zero
    // leaves the default.
    if (input->duration > 0)
        result.durationSeconds = double(input->duration) / AV_TIME_BASE;
    if (const AVDictionaryEntry *tag = av_dict_get(input->metadata, "creation_time", nullptr, 0))
        result.created = QDateTime::fromString(QString::fromUtf8(tag->value), Qt::ISODateWithMs);
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Playable needs a frame that actually decodes, not just readable headers.
    result.playable = video >= 0 && decodesAFrame(input.get(), video);
    return result;
}

// True when the file is only top-level ftyp, moov, free or skip boxes, beginning with ftyp; false
// when it cannot be opened.
bool MovieInspection::holdsNothing(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A header is a few hundred bytes; a file larger than this holds more.
    constexpr qint64 headerLimit = 64 * 1024;
    if (file.size() > headerLimit)
        return false;
    const QByteArray data = file.readAll();
    qint64 at = 0;
    // Each box begins with a 4-byte big-endian size covering its header, then its 4-byte type; a
    // 24-byte ftyp moves `at` from 0 to 24.
    while (at < data.size()) {
        if (data.size() - at < 8)
            return at > 0; // a torn box header after a whole box
        const quint32 size = qFromBigEndian<quint32>(data.constData() + at);
        const QByteArray type = data.mid(at + 4, 4);
        if (type != "ftyp" && type != "moov" && type != "free" && type != "skip")
            return false;
        if (at == 0 && type != "ftyp")
            return false;
        if (size < 8)
            return false;
        at += size;
    }
    return true;
}

} // namespace tessaloom
