// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/MovieFile.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom {

namespace {

constexpr int ioBufferSize = 1 << 16;

// The muxer's output callbacks; `opaque` is the file's descriptor.
int writeOut(void *opaque, uint8_t *data, int size)
{
    const auto *file = static_cast<const FileDescriptor *>(opaque);
    if (auto written = file->writeAll({reinterpret_cast<const char *>(data), size_t(size)}, {}); !written)
        return AVERROR(written.error().code);
    return size;
}

int64_t seekTo(void *opaque, int64_t offset, int whence)
{
    const int fd = static_cast<const FileDescriptor *>(opaque)->get();
    if (whence == AVSEEK_SIZE) {
        struct stat info;
        return ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

Result<void> syncPath(const QString &path, int flags)
{
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC));
    if (!fd.isValid() || ::fsync(fd.get()) != 0)
        return fail(Error::posix(errno, path));
    return {};
}

// Copies every packet of the fragmented recording at `source` into an ordinary MP4 at
// `target`, index first.
Result<void> rewriteAsPlainMp4(const QString &source, const QString &target)
{
    AVFormatContext *rawInput = nullptr;
    const QByteArray sourceName = QFile::encodeName(source);
    if (const int rc = avformat_open_input(&rawInput, sourceName.constData(), nullptr, nullptr); rc < 0)
        return fail(ffmpeg::error(rc, QStringLiteral("Read fragmented recording")));
    ffmpeg::InputPtr input(rawInput);
    if (const int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0)
        return fail(ffmpeg::error(rc, QStringLiteral("Read fragmented recording")));

    AVFormatContext *rawOutput = nullptr;
    const QByteArray targetName = QFile::encodeName(target);
    if (const int rc = avformat_alloc_output_context2(&rawOutput, nullptr, "mp4", targetName.constData()); rc < 0)
        return fail(ffmpeg::error(rc, QStringLiteral("Create MP4")));
    ffmpeg::OutputPtr output(rawOutput);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream *stream = avformat_new_stream(output.get(), nullptr);
        if (!stream)
            return fail(ffmpeg::error(AVERROR(ENOMEM), QStringLiteral("Create MP4")));
        if (const int rc = avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar); rc < 0)
            return fail(ffmpeg::error(rc, QStringLiteral("Create MP4")));
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[i]->time_base;
    }
    if (const int rc = avio_open(&output->pb, targetName.constData(), AVIO_FLAG_WRITE); rc < 0)
        return fail(ffmpeg::error(rc, target));
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    int rc = avformat_write_header(output.get(), &options);
    av_dict_free(&options);

    ffmpeg::PacketPtr packet(av_packet_alloc());
    while (rc >= 0) {
        rc = av_read_frame(input.get(), packet.get());
        if (rc == AVERROR_EOF) {
            rc = av_write_trailer(output.get());
            break;
        }
        if (rc < 0)
            break;
        const AVStream *in = input->streams[packet->stream_index];
        av_packet_rescale_ts(packet.get(), in->time_base, output->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        rc = av_write_frame(output.get(), packet.get());
        av_packet_unref(packet.get());
    }
    const int closed = avio_closep(&output->pb);
    if (rc < 0)
        return fail(ffmpeg::error(rc, QStringLiteral("Write MP4")));
    if (closed < 0)
        return fail(ffmpeg::error(closed, QStringLiteral("Write MP4")));
    return syncPath(target, O_RDONLY);
}

} // namespace

MovieFile::MovieFile(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}

MovieFile::~MovieFile()
{
    // A recording abandoned without finish() keeps its fragments: they play.
    if (m_fd.isValid()) {
        if (m_output && m_pending)
            av_write_frame(m_output.get(), nullptr);
        if (m_io)
            avio_flush(m_io.get());
    }
}

Result<std::unique_ptr<MovieFile>> MovieFile::create(const QString &path, const AVCodecContext *encoder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(Error::posix(errno, path));
    std::unique_ptr<MovieFile> file(new MovieFile(path, fd));

    AVFormatContext *rawOutput = nullptr;
    if (const int rc = avformat_alloc_output_context2(&rawOutput, nullptr, "mp4", nullptr); rc < 0) {
        file->discard();
        return fail(ffmpeg::error(rc, QStringLiteral("Create MP4")));
    }
    file->m_output.reset(rawOutput);

    auto *buffer = static_cast<unsigned char *>(av_malloc(ioBufferSize));
    file->m_io.reset(buffer ? avio_alloc_context(buffer, ioBufferSize, 1, &file->m_fd, nullptr, writeOut, seekTo)
                            : nullptr);
    if (!file->m_io) {
        av_free(buffer);
        file->discard();
        return fail(ffmpeg::error(AVERROR(ENOMEM), QStringLiteral("Create MP4")));
    }
    file->m_output->pb = file->m_io.get();
    file->m_output->flags |= AVFMT_FLAG_CUSTOM_IO;

    file->m_stream = avformat_new_stream(file->m_output.get(), nullptr);
    if (!file->m_stream) {
        file->discard();
        return fail(ffmpeg::error(AVERROR(ENOMEM), QStringLiteral("Create MP4")));
    }
    file->m_stream->time_base = encoder->time_base;
    if (const int rc = avcodec_parameters_from_context(file->m_stream->codecpar, encoder); rc < 0) {
        file->discard();
        return fail(ffmpeg::error(rc, QStringLiteral("Create MP4")));
    }
    return file;
}

Result<void> MovieFile::start()
{
    AVDictionary *options = nullptr;
    // Fragments are cut by flushFragment() (about once a second) rather than at key
    // frames, so even a screen that changes rarely reaches the disk promptly.
    av_dict_set(&options, "movflags", "+frag_custom+empty_moov+default_base_moof", 0);
    const int rc = avformat_write_header(m_output.get(), &options);
    av_dict_free(&options);
    if (rc < 0)
        return fail(ffmpeg::error(rc, QStringLiteral("Write MP4 header")));
    avio_flush(m_io.get());
    if (m_io->error < 0)
        return fail(ffmpeg::error(m_io->error, QStringLiteral("Write MP4 header")));
    return {};
}

Result<void> MovieFile::write(AVPacket *packet, AVRational timeBase)
{
    packet->stream_index = 0;
    av_packet_rescale_ts(packet, timeBase, m_stream->time_base);
    if (const int rc = av_write_frame(m_output.get(), packet); rc < 0)
        return fail(ffmpeg::error(rc, QStringLiteral("Write MP4")));
    m_pending = true;
    return {};
}

Result<void> MovieFile::flushFragment()
{
    if (!m_pending)
        return {};
    m_pending = false;
    if (const int rc = av_write_frame(m_output.get(), nullptr); rc < 0)
        return fail(ffmpeg::error(rc, QStringLiteral("Write MP4")));
    // The muxer would start the next fragment where this one's samples add up to;
    // a screen that stood still leaves a gap there, so the next fragment is told to
    // start at its own first frame's time instead.
    av_opt_set(m_output->priv_data, "movflags", "+frag_discont", 0);
    avio_flush(m_io.get());
    if (m_io->error < 0)
        return fail(ffmpeg::error(m_io->error, QStringLiteral("Write MP4")));
    // The data only, not the metadata: the file's size is in the fragments themselves.
    if (::fdatasync(m_fd.get()) != 0)
        return fail(Error::posix(errno, m_path));
    return {};
}

Result<void> MovieFile::close()
{
    const int rc = av_write_trailer(m_output.get());
    avio_flush(m_io.get());
    const int ioError = m_io->error;
    const bool synced = ::fsync(m_fd.get()) == 0;
    const int syncError = errno;
    (void)m_fd.close(m_path);
    if (rc < 0)
        return fail(ffmpeg::error(rc, QStringLiteral("Write MP4")));
    if (ioError < 0)
        return fail(ffmpeg::error(ioError, QStringLiteral("Write MP4")));
    if (!synced)
        return fail(Error::posix(syncError, m_path));
    return {};
}

Result<void> MovieFile::finish()
{
    if (auto closed = close(); !closed)
        return closed;
    const QFileInfo info(m_path);
    const QString temporary = info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".part"));
    if (auto rewritten = rewriteAsPlainMp4(m_path, temporary); !rewritten) {
        QFile::remove(temporary);
        return rewritten;
    }
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_path).constData()) != 0) {
        const int renameError = errno;
        QFile::remove(temporary);
        return fail(Error::posix(renameError, m_path));
    }
    return syncPath(info.absolutePath(), O_RDONLY | O_DIRECTORY);
}

void MovieFile::discard()
{
    if (m_fd.isValid())
        (void)m_fd.close(m_path);
    QFile::remove(m_path);
}

} // namespace tessaloom
