// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/MovieFile.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// The temporary the rewrite into an ordinary MP4 goes to, beside the movie.
const QString temporaryPrefix = QStringLiteral(".");
const QString temporarySuffix = QStringLiteral(".part");

QString temporaryFor(const QFileInfo &movie)
{
    return movie.dir().filePath(temporaryPrefix + movie.fileName() + temporarySuffix);
}

// Makes a file written by another handle (the muxer's own) durable. Syncing by path is
// not among base's helpers, which sync their own descriptors and folders.
Result<void> syncFile(const QString &path)
{
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file.isValid() || ::fsync(file.get()) != 0)
        return fail(Error::posix(errno, path));
    return {};
}

// Whether the folder of `movie` has room for a copy of it, with some to spare for the
// index and for others; a rewrite that would fill the disk is not started. When the
// free space cannot be read the rewrite is tried, and a lack of room shows there.
bool roomForCopy(const QFileInfo &movie)
{
    struct statvfs disk;
    if (::statvfs(QFile::encodeName(movie.absolutePath()).constData(), &disk) != 0)
        return true;
    const qint64 margin = 4 << 20;
    const auto available = qint64(disk.f_bavail) * qint64(disk.f_frsize);
    return available - margin > movie.size();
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
    av_dict_copy(&output->metadata, input->metadata, 0);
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
    if (rc >= 0 && MovieFile::rewriteWriteError != 0)
        rc = AVERROR(MovieFile::rewriteWriteError);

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
    return syncFile(target);
}

} // namespace

MovieFile::MovieFile(QString path, int fd) : path_(std::move(path)), fd_(fd) {}

MovieFile::~MovieFile()
{
    // A recording abandoned without finish() keeps its fragments: they play. After a
    // failed write nothing more is written: the file was cut back to whole fragments.
    if (fd_.isValid() && !failed_) {
        if (output_ && pending_)
            av_write_frame(output_.get(), nullptr);
        if (io_)
            avio_flush(io_.get());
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
    file->output_.reset(rawOutput);

    auto *buffer = static_cast<unsigned char *>(av_malloc(ioBufferSize));
    file->io_.reset(buffer ? avio_alloc_context(buffer, ioBufferSize, 1, &file->fd_, nullptr, writeOut, seekTo)
                           : nullptr);
    if (!file->io_) {
        av_free(buffer);
        file->discard();
        return fail(ffmpeg::error(AVERROR(ENOMEM), QStringLiteral("Create MP4")));
    }
    file->output_->pb = file->io_.get();
    file->output_->flags |= AVFMT_FLAG_CUSTOM_IO;

    file->stream_ = avformat_new_stream(file->output_.get(), nullptr);
    if (!file->stream_) {
        file->discard();
        return fail(ffmpeg::error(AVERROR(ENOMEM), QStringLiteral("Create MP4")));
    }
    file->stream_->time_base = encoder->time_base;
    if (const int rc = avcodec_parameters_from_context(file->stream_->codecpar, encoder); rc < 0) {
        file->discard();
        return fail(ffmpeg::error(rc, QStringLiteral("Create MP4")));
    }
    return file;
}

Result<void> MovieFile::start()
{
    // The header says when the recording was made, for players and for naming a movie
    // recovered after a crash by its start rather than by when it was found.
    av_dict_set(&output_->metadata, "creation_time",
                QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8().constData(), 0);
    AVDictionary *options = nullptr;
    // Fragments are cut by flushFragment() (at most half a second apart) rather than at key
    // frames, so even a screen that changes rarely reaches the disk promptly.
    av_dict_set(&options, "movflags", "+frag_custom+empty_moov+default_base_moof", 0);
    const int rc = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    if (rc < 0)
        return fail(cutBack(ffmpeg::error(rc, QStringLiteral("Write MP4 header"))));
    avio_flush(io_.get());
    if (io_->error < 0)
        return fail(cutBack(ffmpeg::error(io_->error, QStringLiteral("Write MP4 header"))));
    return markComplete();
}

Result<void> MovieFile::write(AVPacket *packet, AVRational timeBase)
{
    packet->stream_index = 0;
    av_packet_rescale_ts(packet, timeBase, stream_->time_base);
    if (const int rc = av_write_frame(output_.get(), packet); rc < 0)
        return fail(cutBack(ffmpeg::error(rc, QStringLiteral("Write MP4"))));
    pending_ = true;
    return {};
}

Result<void> MovieFile::flushFragment()
{
    if (!pending_)
        return {};
    pending_ = false;
    if (const int rc = av_write_frame(output_.get(), nullptr); rc < 0)
        return fail(cutBack(ffmpeg::error(rc, QStringLiteral("Write MP4"))));
    // The muxer would start the next fragment where this one's samples add up to;
    // a screen that stood still leaves a gap there, so the next fragment is told to
    // start at its own first frame's time instead.
    av_opt_set(output_->priv_data, "movflags", "+frag_discont", 0);
    avio_flush(io_.get());
    if (io_->error < 0)
        return fail(cutBack(ffmpeg::error(io_->error, QStringLiteral("Write MP4"))));
    // The data only, not the metadata: the file's size is in the fragments themselves.
    if (::fdatasync(fd_.get()) != 0)
        return fail(cutBack(Error::posix(errno, path_)));
    return markComplete();
}

Result<void> MovieFile::markComplete()
{
    struct stat info;
    if (::fstat(fd_.get(), &info) != 0)
        return fail(cutBack(Error::posix(errno, path_)));
    completeSize_ = info.st_size;
    return {};
}

Error MovieFile::cutBack(Error error)
{
    // A fragment torn by a full disk would be offered as playable and break decoders
    // at its end ("Invalid NAL unit size"); what ends with the last whole fragment
    // plays to its end.
    failed_ = true;
    if (fd_.isValid() && ::ftruncate(fd_.get(), completeSize_) == 0)
        ::fdatasync(fd_.get());
    return error;
}

Result<void> MovieFile::close()
{
    const int rc = av_write_trailer(output_.get());
    avio_flush(io_.get());
    std::optional<Error> failure;
    if (rc < 0)
        failure = ffmpeg::error(rc, QStringLiteral("Write MP4"));
    else if (io_->error < 0)
        failure = ffmpeg::error(io_->error, QStringLiteral("Write MP4"));
    else if (::fsync(fd_.get()) != 0)
        failure = Error::posix(errno, path_);
    if (failure)
        failure = cutBack(std::move(*failure));
    (void)fd_.close(path_);
    if (failure)
        return fail(std::move(*failure));
    return {};
}

Result<void> MovieFile::finish()
{
    TRY(close());
    // From here the movie is complete: its fragments and their index are on disk and
    // it plays. The rewrite only makes it open and seek faster, so when it cannot be
    // made (above all for want of room for a second copy) the fragmented movie is the
    // result, as it is.
    const QFileInfo info(path_);
    if (!roomForCopy(info))
        return {};
    const QString temporary = temporaryFor(info);
    if (auto rewritten = rewriteAsPlainMp4(path_, temporary); !rewritten) {
        QFile::remove(temporary);
        return {};
    }
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path_).constData()) != 0) {
        QFile::remove(temporary);
        return {};
    }
    syncFolder(info.absolutePath());
    return {};
}

void MovieFile::removeLeftovers(const QString &folder)
{
    removeLeftoverFiles(folder,
                        QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(temporaryPrefix)
                                           + QStringLiteral(".+\\.mp4") + QRegularExpression::escape(temporarySuffix)
                                           + QStringLiteral("$")));
}

void MovieFile::discard()
{
    if (fd_.isValid())
        (void)fd_.close(path_);
    QFile::remove(path_);
}

} // namespace tessaloom
