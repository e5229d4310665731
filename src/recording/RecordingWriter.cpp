// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingWriter.h"

#include "recording/FFmpeg.h"
#include "recording/FrameConverter.h"
#include "recording/MovieFile.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>

namespace tessaloom {

namespace {

// The encoder's settings. x264's "superfast" preset with the zero-latency tuning:
// no B-frames and no look-ahead, so every frame comes back as a packet before the
// next one is taken (frames never pile up in the encoder), and slice threads share one
// frame's work so a 1920×1080 frame stays well inside its 33 ms.
constexpr const char *encoderPreset = "superfast";
constexpr const char *encoderTune = "zerolatency";
constexpr int expectedFramesPerSecond = 30;
constexpr int keyFrameInterval = 60;
constexpr int encoderThreads = 4;
// One frame at the expected rate, in movie time.
constexpr int64_t frameTicks = RecordingWriter::timescale / expectedFramesPerSecond;
// The longest a packet waits before it is cut into a fragment and synced to disk, in
// wall time. Fragments are cut as packets come back once this has passed since the
// last cut, and by a timer when the screen stands still and no packet comes. Half a
// second leaves room for a loaded machine's slower capture and sync, so that a movie
// killed at any moment plays to within about a second of the kill.
constexpr std::chrono::milliseconds fragmentWallTime{500};
// How often the timer looks for packets that have waited that long.
constexpr std::chrono::milliseconds fragmentCheck{100};

// The writer's progress, numbered as it appears in the "Write video frame" stage.
enum class Status { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

Result<ffmpeg::CodecContextPtr> openEncoder(QSize size)
{
    // FFmpeg's own chatter (encoder banners, muxer notes) is not for the user; its
    // errors reach the user through the failures this code reports.
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return fail(ffmpeg::error(AVERROR_ENCODER_NOT_FOUND, QStringLiteral("Find H.264 encoder")));
    ffmpeg::CodecContextPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        return fail(ffmpeg::error(AVERROR(ENOMEM), QStringLiteral("Create H.264 encoder")));
    encoder->width = size.width();
    encoder->height = size.height();
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, RecordingWriter::timescale};
    encoder->framerate = AVRational{expectedFramesPerSecond, 1};
    encoder->gop_size = keyFrameInterval;
    encoder->max_b_frames = 0;
    encoder->thread_count = encoderThreads;
    // The converters produce BT.601 limited-range YUV from sRGB pixels; saying so lets
    // players turn it back into the right colours.
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->colorspace = AVCOL_SPC_SMPTE170M;
    encoder->color_primaries = AVCOL_PRI_BT709;
    encoder->color_trc = AVCOL_TRC_IEC61966_2_1;
    // The MP4 muxer wants the stream headers before the first frame.
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(encoder->priv_data, "preset", encoderPreset, 0);
    av_opt_set(encoder->priv_data, "tune", encoderTune, 0);
    // A key frame asked for is an IDR frame, which nothing before it is needed for.
    av_opt_set(encoder->priv_data, "forced-idr", "1", 0);
    if (const int rc = avcodec_open2(encoder.get(), codec, nullptr); rc < 0)
        return fail(ffmpeg::error(rc, QStringLiteral("Open H.264 encoder")));
    return encoder;
}

// Frames the encoder is started on before the first captured one.
constexpr int warmUpFrames = 2;

// Fills a 4:2:0 frame with a pattern of fine detail that moves with `phase`.
void paintDetail(AVFrame *frame, int phase)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane ? (frame->width + 1) / 2 : frame->width;
        const int height = plane ? (frame->height + 1) / 2 : frame->height;
        for (int y = 0; y < height; ++y) {
            uint8_t *row = frame->data[plane] + qsizetype(y) * frame->linesize[plane];
            for (int x = 0; x < width; ++x)
                row[x] = uint8_t(((x + phase * 7) * (y + plane * 31)) >> 3);
        }
    }
}

int64_t nanoseconds(std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

} // namespace

// What the handle and the worker thread share. The path, size and callbacks are set
// before frames flow and only read afterwards; `worker` is created before the worker
// thread starts and from then on used and destroyed only on that thread.
struct RecordingWriter::Shared {
    QString path;
    QSize size;
    std::shared_ptr<Listener> listener;
    Error noFramesError = RecordingErrors::noFrames();
    std::unique_ptr<Worker> worker;
};

// Everything the worker thread owns. No member is touched from another thread.
struct RecordingWriter::Worker {
    Shared &owner;
    ffmpeg::CodecContextPtr encoder;
    std::unique_ptr<MovieFile> file;
    FrameConverter converter;
    // Two frames used in turn: one is being filled while the other still holds the
    // last written image, kept for the final frame.
    std::array<ffmpeg::FramePtr, 2> frames;
    ffmpeg::PacketPtr packet;
    std::unique_ptr<QTimer> fragmentTimer;
    // When the last fragment was cut; empty until the first one, which is cut as soon
    // as the first packet is written, so a movie plays from its first second on.
    std::optional<std::chrono::steady_clock::time_point> lastCut;
    // Packets written since the last cut.
    bool pendingPackets = false;

    Status status = Status::unknown;
    std::optional<int64_t> origin; // capture time of the first accepted frame, in ns
    std::optional<int64_t> lastTime; // movie time of the last written frame
    int lastFrame = -1; // index into `frames` of the last written image
    bool ending = false;
    std::optional<RecordingFailure> failure;
    // The next frame goes in as a key frame (the first one after the warm-up).
    bool forceKeyFrame = false;
    // Durations of the frames sent to the encoder whose packets have not come back.
    std::deque<int64_t> inFlight;
    // Frames are held rather than written until open().
    bool held = false;
    // Capture time of the newest frame held, converted in frames[0].
    std::optional<int64_t> heldTime;

    Worker(Shared &owner, ffmpeg::CodecContextPtr encoder, std::unique_ptr<MovieFile> file)
        : owner(owner), encoder(std::move(encoder)), file(std::move(file)), converter(owner.size),
          packet(av_packet_alloc())
    {}

    ~Worker()
    {
        // A writer dropped before its first frame leaves no empty file behind; one
        // dropped later keeps its fragments, which play.
        if (status == Status::unknown)
            file->discard();
    }

    void raise(const QString &stage, Error error)
    {
        if (failure)
            return;
        if (status == Status::writing)
            status = Status::failed;
        failure = RecordingFailure{stage, std::move(error)};
        ending = true;
        if (owner.listener)
            owner.listener->interrupted(*failure);
    }

    // A failure while frames are being written; the stage names the failed status.
    void raiseWriting(Error error)
    {
        status = Status::failed;
        raise(QStringLiteral("Write video frame (writer status %1)").arg(int(status)), std::move(error));
    }

    bool start()
    {
        // The file's header was written when the writer was made.
        status = Status::writing;
        fragmentTimer = std::make_unique<QTimer>();
        QObject::connect(fragmentTimer.get(), &QTimer::timeout, fragmentTimer.get(), [this] { cutIfDue(); });
        fragmentTimer->start(fragmentCheck);
        return true;
    }

    // Cuts the packets written so far into a fragment when the oldest of them has
    // waited for a fragment's wall time (or at once for the first packet). Returns false
    // on a failure, which is raised.
    bool cutIfDue()
    {
        if (status != Status::writing || !pendingPackets)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (lastCut && now - *lastCut < fragmentWallTime)
            return true;
        return cut(now);
    }

    bool cut(std::chrono::steady_clock::time_point now)
    {
        pendingPackets = false;
        lastCut = now;
        if (auto flushed = file->flushFragment(); !flushed) {
            raiseWriting(flushed.error());
            return false;
        }
        return true;
    }

    // What the first frame would otherwise pay for on arrival, while the screen goes on
    // changing: the frame buffers, and the encoder's start, run on a black frame whose
    // packet is dropped (the first real frame is then made a key frame). Runs while the
    // writer is created, before its thread starts.
    Result<void> prepare()
    {
        for (auto &frame : frames) {
            frame.reset(av_frame_alloc());
            if (!frame)
                return fail(ffmpeg::error(AVERROR(ENOMEM), QStringLiteral("Create pixel-buffer pool")));
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = owner.size.width();
            frame->height = owner.size.height();
            if (const int rc = av_frame_get_buffer(frame.get(), 0); rc < 0)
                return fail(ffmpeg::error(rc, QStringLiteral("Create pixel-buffer pool")));
            // Black, which also makes the first touches of both frames' pages now
            // rather than when the first captured frames are converted into them.
            const int chromaHeight = (frame->height + 1) / 2;
            std::memset(frame->data[0], 16, size_t(frame->linesize[0]) * size_t(frame->height));
            std::memset(frame->data[1], 128, size_t(frame->linesize[1]) * size_t(chromaHeight));
            std::memset(frame->data[2], 128, size_t(frame->linesize[2]) * size_t(chromaHeight));
        }
        // The black frame starts the encoder; a frame with detail then makes it set
        // up the rest of what a busy screen needs (a reference frame, larger output
        // buffers), which cost the first captured frames up to a tenth of a second
        // each. Timed before the movie's first time, so their packets are known as
        // the warm-up's and dropped.
        for (int i = 0; i < warmUpFrames; ++i) {
            AVFrame *warmUp = frames[size_t(i % 2)].get();
            if (i > 0)
                paintDetail(warmUp, i);
            warmUp->pts = (i - warmUpFrames) * frameTicks;
            if (const int rc = avcodec_send_frame(encoder.get(), warmUp); rc < 0)
                return fail(ffmpeg::error(rc, QStringLiteral("Start encoder")));
            while (avcodec_receive_packet(encoder.get(), packet.get()) == 0)
                av_packet_unref(packet.get());
        }
        forceKeyFrame = true;
        return {};
    }

    // Hands a filled frame to the encoder at `time` and writes every packet that comes
    // back. Returns false when the frame was not taken: after a failure, or dropped
    // because the encoder could not take it at once.
    bool encode(AVFrame *frame, int64_t time, int64_t duration)
    {
        frame->pts = time;
        frame->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (const int rc = avcodec_send_frame(encoder.get(), frame); rc == AVERROR(EAGAIN)) {
            return false;
        } else if (rc < 0) {
            raiseWriting(ffmpeg::error(rc, QStringLiteral("Encode frame")));
            return false;
        }
        forceKeyFrame = false;
        inFlight.push_back(duration);
        return drain();
    }

    bool drain()
    {
        for (;;) {
            const int rc = avcodec_receive_packet(encoder.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0) {
                raiseWriting(ffmpeg::error(rc, QStringLiteral("Encode frame")));
                return false;
            }
            // The warm-up frame's packet, should the encoder hand it back only now.
            if (packet->pts < 0) {
                av_packet_unref(packet.get());
                continue;
            }
            // Without B-frames packets come back in the order their frames went in,
            // so the oldest duration in flight is this packet's. The MP4 muxer needs
            // it for the last sample of each fragment and of the movie.
            if (!inFlight.empty()) {
                packet->duration = inFlight.front();
                inFlight.pop_front();
            }
            auto written = file->write(packet.get(), encoder->time_base);
            av_packet_unref(packet.get());
            if (!written) {
                raiseWriting(written.error());
                return false;
            }
            pendingPackets = true;
            if (!cutIfDue())
                return false;
        }
    }

    // Before open(): the frame replaces the one held, converted right away so that its
    // cost is paid now and the converter stays warm.
    void hold(const Frame &sample)
    {
        if (convertInto(frames[0].get(), sample))
            heldTime = nanoseconds(sample.time);
    }

    // Converts the captured image into `frame`; false, with the failure raised, when it
    // could not.
    bool convertInto(AVFrame *frame, const Frame &sample)
    {
        if (const int rc = av_frame_make_writable(frame); rc < 0) {
            raise(QStringLiteral("Allocate video frame"), ffmpeg::error(rc));
            return false;
        }
        if (auto converted = converter.convert(sample.image, frame); !converted) {
            raise(QStringLiteral("Allocate video frame"), converted.error());
            return false;
        }
        return true;
    }

    void open(int64_t time)
    {
        if (!held)
            return;
        held = false;
        if (ending || !heldTime)
            return;
        if (!start())
            return;
        origin = time;
        if (!encode(frames[0].get(), 0, frameTicks)) {
            // Not taken: the next frame starts the movie instead.
            if (!failure)
                origin.reset();
            return;
        }
        lastTime = 0;
        lastFrame = 0;
        tellFirstFrame();
    }

    void tellFirstFrame()
    {
        if (owner.listener)
            owner.listener->firstFrameWritten();
    }

    void append(const Frame &sample)
    {
        if (ending || sample.image.isNull())
            return;
        if (held)
            return hold(sample);
        const int64_t captured = nanoseconds(sample.time);
        if (!origin) {
            if (status == Status::unknown && !start())
                return;
            origin = captured;
        }
        const int64_t offset = captured - *origin;
        if (offset < 0)
            return;
        const int64_t time = av_rescale_rnd(offset, timescale, 1'000'000'000, AV_ROUND_DOWN);
        if (lastTime && time <= *lastTime)
            return;
        if (int(inFlight.size()) >= maximumFramesInFlight)
            return;

        const int slot = lastFrame == 0 ? 1 : 0;
        AVFrame *frame = frames[size_t(slot)].get();
        if (!convertInto(frame, sample))
            return;
        if (!encode(frame, time, frameTicks))
            return;
        const bool first = !lastTime;
        lastTime = time;
        lastFrame = slot;
        if (first)
            tellFirstFrame();
    }

    FinishResult finish(std::optional<double> seconds)
    {
        ending = true;
        fragmentTimer.reset();
        if (failure)
            return std::unexpected(FinishFailure(*failure));
        if (!lastTime) {
            status = Status::cancelled;
            file->discard();
            return std::unexpected(
                FinishFailure(RecordingFailure{QStringLiteral("First video frame"), owner.noFramesError}));
        }
        if (status != Status::writing)
            return std::unexpected(FinishFailure(Error::file(FileErrorCode::writeUnknown, owner.path)));

        int64_t end = *lastTime + frameTicks;
        if (seconds && std::isfinite(*seconds)) {
            // The wall-clock length, on a 1/600 s scale first as a whole count, then
            // exactly on the movie's scale.
            const int64_t wallClock = std::llround(*seconds * 600) * (timescale / 600);
            if (wallClock > end) {
                end = wallClock;
                // An MP4 sample lasts until the next one starts, so the repeated image
                // goes in one frame before the end and lasts exactly to it.
                if (int(inFlight.size()) < maximumFramesInFlight && lastFrame >= 0)
                    encode(frames[size_t(lastFrame)].get(), end - frameTicks, frameTicks);
            }
        }
        if (failure)
            return std::unexpected(FinishFailure(*failure));

        if (const int rc = avcodec_send_frame(encoder.get(), nullptr); rc < 0)
            return std::unexpected(FinishFailure(ffmpeg::error(rc, QStringLiteral("Finish encoding"))));
        if (!drain())
            return std::unexpected(FinishFailure(*failure));
        if (auto finished = file->finish(); !finished) {
            status = Status::failed;
            return std::unexpected(FinishFailure(finished.error()));
        }
        status = Status::completed;
        return {};
    }
};

RecordingWriter::RecordingWriter(std::shared_ptr<Shared> shared)
    : noFramesError(shared->noFramesError), shared_(std::move(shared))
{}

void RecordingWriter::listen(std::shared_ptr<Listener> listener) { shared_->listener = std::move(listener); }

const std::shared_ptr<RecordingWriter::Listener> &RecordingWriter::listener() const { return shared_->listener; }

namespace {

// How long dropping a writer waits for its threads to end. They end at once unless
// they are stuck (in a read the display server does not answer, in a write to a
// stalled disk), and then no wait would be long enough.
constexpr std::chrono::milliseconds threadGrace{200};
// How long quitting waits for each such thread that has not ended yet.
constexpr std::chrono::seconds quitGrace{3};

// Deletes `thread` once it has ended, without waiting for it past `deadline`: a thread
// that is still busy then is left to finish what it is doing, and deleted on the
// application's thread when it has. Its event loop must have been told to quit.
void retire(std::unique_ptr<QThread> thread, QDeadlineTimer deadline)
{
    if (!thread || thread->wait(deadline))
        return;
    QThread *left = thread.release();
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return; // Nobody to delete it later; the process ends with it.
    const QPointer<QThread> pending(left);
    QObject::connect(
        left, &QThread::finished, application,
        [pending] {
            // ~QThread waits for the last moments of a thread that has said it finished.
            delete pending.data();
        },
        Qt::QueuedConnection);
    // A thread that is only slow to end (a loaded machine) is waited for a little
    // longer when the application quits, so that it does not outlive the objects it
    // uses; one that is stuck for good is left to the end of the process.
    QObject::connect(application, &QCoreApplication::aboutToQuit, application, [pending] {
        if (pending && pending->wait(QDeadlineTimer(quitGrace)))
            delete pending.data();
    });
    // It may have ended before the connections were made.
    if (left->isFinished())
        delete left;
}

} // namespace

RecordingWriter::~RecordingWriter()
{
    const QDeadlineTimer deadline(threadGrace);
    // The frame source was stopped before; what it left on its thread goes with it.
    if (sourceThread_)
        sourceThread_->quit();
    // The worker's objects (its timer above all) belong to the worker thread, so they
    // are destroyed there, after the calls already queued to it, which then quits.
    if (thread_ && thread_->isRunning()) {
        QObject *context = context_.release();
        QMetaObject::invokeMethod(
            context,
            [shared = shared_, context] {
                shared->worker.reset();
                context->deleteLater();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    } else {
        shared_->worker.reset();
    }
    // The worker thread first: it ends at once unless a write of the file hangs, while
    // the source thread is the one a hung read of the screen holds.
    retire(std::move(thread_), deadline);
    retire(std::move(sourceThread_), deadline);
}

Result<std::unique_ptr<RecordingWriter>> RecordingWriter::create(const QString &path, QSize size, Opening opening)
{
    ffmpeg::CodecContextPtr encoder = TRY(openEncoder(size));
    std::unique_ptr<MovieFile> file = TRY(MovieFile::create(path, encoder.get()));

    auto shared = std::make_shared<Shared>();
    shared->path = path;
    shared->size = size;
    std::unique_ptr<RecordingWriter> writer(new RecordingWriter(shared));
    shared->worker = std::make_unique<Worker>(*shared, std::move(encoder), std::move(file));
    TRY(shared->worker->prepare());
    // The header goes to disk before any frame, so a file that exists always says
    // what it is; the first fragment follows as soon as the first frame is encoded.
    TRY(shared->worker->file->start());
    shared->worker->held = opening == Opening::whenOpened;
    writer->thread_ = std::make_unique<QThread>();
    writer->thread_->setObjectName(QStringLiteral("Tessaloom.recording.frames"));
    writer->context_ = std::make_unique<QObject>();
    writer->context_->moveToThread(writer->thread_.get());
    writer->thread_->start();
    writer->sourceThread_ = std::make_unique<QThread>();
    writer->sourceThread_->setObjectName(QStringLiteral("Tessaloom.recording.screen"));
    writer->sourceThread_->start();
    return writer;
}

QString RecordingWriter::path() const { return shared_->path; }

QSize RecordingWriter::size() const { return shared_->size; }

QThread *RecordingWriter::thread() const { return thread_.get(); }

QThread *RecordingWriter::sourceThread() const { return sourceThread_.get(); }

QObject *RecordingWriter::context() const { return context_.get(); }

void RecordingWriter::append(const Frame &frame)
{
    Q_ASSERT(QThread::currentThread() == thread_.get());
    shared_->worker->append(frame);
}

std::function<void(const Frame &)> RecordingWriter::appender() const
{
    return [shared = shared_](const Frame &frame) {
        if (shared->worker)
            shared->worker->append(frame);
    };
}

void RecordingWriter::open(std::chrono::steady_clock::time_point time)
{
    QMetaObject::invokeMethod(
        context_.get(),
        [shared = shared_, time = nanoseconds(time)] {
            if (shared->worker)
                shared->worker->open(time);
        },
        Qt::QueuedConnection);
}

QFuture<RecordingWriter::FinishResult> RecordingWriter::finish(std::optional<double> seconds)
{
    auto promise = std::make_shared<QPromise<FinishResult>>();
    QFuture<FinishResult> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        context_.get(),
        [shared = shared_, promise, seconds] {
            promise->addResult(shared->worker ? shared->worker->finish(seconds)
                                              : FinishResult(std::unexpected(FinishFailure(
                                                  Error::file(FileErrorCode::writeUnknown, shared->path)))));
            promise->finish();
        },
        Qt::QueuedConnection);
    return future;
}

} // namespace tessaloom
