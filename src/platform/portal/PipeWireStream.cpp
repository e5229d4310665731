// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PipeWireStream.h"

#include "platform/ScreenError.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <mutex>

namespace tessaloom::portal {

namespace {

// The domain of every Error this file builds from PipeWire's own failures; the user-facing
// ScreenError wraps it as the cause.
const QString &pipeWireDomain = pipeWireErrorDomain;

// pw_init runs once per process, however many streams or reachability checks start; std::call_once
// also makes a concurrent first caller wait until that one call has finished.
void ensurePipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Each deleter gives unique_ptr the matching PipeWire release call, so an early return from
// start() frees whatever was already made.
struct LoopDeleter {
    void operator()(pw_thread_loop *loop) const { pw_thread_loop_destroy(loop); }
};
struct ContextDeleter {
    void operator()(pw_context *context) const { pw_context_destroy(context); }
};
struct CoreDeleter {
    void operator()(pw_core *core) const { pw_core_disconnect(core); }
};
struct StreamDeleter {
    void operator()(pw_stream *stream) const { pw_stream_destroy(stream); }
};

// The core's registry with our listener on it; dropping it removes the listener, then
// the registry's proxy. Dropped before the core it came from.
class Registry {
public:
    Registry() = default;
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;
    ~Registry() { reset(); }

    // Asks `core` for its registry and listens to it; false when the core has none.
    bool listen(pw_core *core, const pw_registry_events &events, void *data)
    {
        // Resetting first means a second listen() does not leak the earlier registry's proxy or
        // leave its hook attached.
        reset();
        registry_ = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        if (!registry_)
            return false;
        pw_registry_add_listener(registry_, &listener_, &events, data);
        return true;
    }

    void reset()
    {
        if (!registry_)
            return;
        spa_hook_remove(&listener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry_));
        registry_ = nullptr;
        // A zeroed hook lets a later listen() attach it again from a clean state.
        listener_ = {};
    }

private:
    pw_registry *registry_ = nullptr;
    spa_hook listener_{};
};

// The formats offered, in order of preference: those whose bytes are already ours
// (B, G, R, x) first.
constexpr std::array offeredFormats{SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                    SPA_VIDEO_FORMAT_RGBA};

// The pod is written into the builder's storage and points into it, so the caller's 1024-byte
// buffer must outlive every use of the result. It offers raw video in the formats below, any size
// from 1x1 to 16384x16384 (1920x1080 by default) and any rate from 0/1 to 240/1 (30 by default).
const spa_pod *buildFormat(spa_pod_builder &builder)
{
    const spa_rectangle defaultSize{1920, 1080};
    const spa_rectangle minimumSize{1, 1};
    const spa_rectangle maximumSize{16384, 16384};
    const spa_fraction defaultRate{30, 1};
    const spa_fraction minimumRate{0, 1};
    const spa_fraction maximumRate{240, 1};
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_frame choice;
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    // In an Enum choice the first value is the default and the rest are the alternatives, so BGRx
    // is written twice: the pod reads BGRx, BGRx, BGRA, RGBx, RGBA.
    spa_pod_builder_id(&builder, offeredFormats.front());
    for (const auto format : offeredFormats)
        spa_pod_builder_id(&builder, format);
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_add(
        &builder, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minimumSize, &maximumSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minimumRate, &maximumRate), 0);
    // Popping the outer frame closes the Format object and yields the finished pod.
    return static_cast<const spa_pod *>(spa_pod_builder_pop(&builder, &frame));
}

} // namespace

// Everything the loop thread touches. The callbacks run with the loop's lock held, so
// stop(), which takes that lock, cannot overlap them.
struct PipeWireState {
    // Called on the loop thread, with the loop's lock held.
    PipeWireStream::Callbacks callbacks;
    std::unique_ptr<pw_thread_loop, LoopDeleter> loop;
    std::unique_ptr<pw_context, ContextDeleter> context;
    std::unique_ptr<pw_core, CoreDeleter> core;
    std::unique_ptr<pw_stream, StreamDeleter> stream;
    spa_hook streamListener{};
    spa_hook coreListener{};
    // Declared after the core, so it goes before it.
    Registry registry;
    // The producer's node, compared with every global the registry reports as removed.
    quint32 nodeId = 0;
    // The negotiated size and pixel format; written by onParamChanged and read by copyOut, both on
    // the loop thread.
    spa_video_info_raw format{};
    bool streaming = false;
    // Set once end() has reported, so the ended callback fires at most once.
    bool ended = false;
    // Set by stop() under the loop's lock; from then on, callbacks still dispatched report
    // nothing.
    bool stopped = false;

    // Wraps `why` in castStoppedError with code 1 of the PipeWire domain.
    void end(const QString &why)
    {
        if (ended || stopped)
            return;
        ended = true;
        if (callbacks.ended)
            callbacks.ended(castStoppedError(Error(pipeWireDomain, 1, why)));
    }

    // Only an error or a disconnect ends the feed; a paused stream keeps waiting. The disconnect
    // that stop() itself causes reports nothing, because stopped is already set by then.
    void onStateChanged(pw_stream_state, pw_stream_state state, const char *error)
    {
        switch (state) {
        case PW_STREAM_STATE_ERROR:
            end(QString::fromUtf8(error ? error : "the stream failed"));
            break;
        case PW_STREAM_STATE_UNCONNECTED:
            end(QStringLiteral("the stream was disconnected"));
            break;
        case PW_STREAM_STATE_STREAMING:
            streaming = true;
            break;
        default:
            break;
        }
    }

    // Accepts only a raw video Format, records it for copyOut, then answers with a Buffers param
    // that allows memory pointers, memfd and DMA-BUF.
    void onParamChanged(uint32_t id, const spa_pod *param)
    {
        if (!param || id != SPA_PARAM_Format)
            return;
        uint32_t mediaType = 0;
        uint32_t mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
            || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_format_video_raw_parse(param, &format);
        // Buffers we can read through a pointer: shared memory, or DMA-BUF that
        // PipeWire maps for us (plain linear buffers; nothing with a modifier was offered).
        std::array<uint8_t, 1024> storage{};
        // The Buffers pod lives in this stack storage only for the rest of this call.
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), uint32_t(storage.size()));
        const int dataTypes = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf);
        const auto *buffers = static_cast<const spa_pod *>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                                       SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes)));
        const spa_pod *params[] = {buffers};
        pw_stream_update_params(stream.get(), params, 1);
    }

    // The buffer goes back to the producer right after copying, before the frame callback runs, so
    // a slow consumer never holds the producer's buffer.
    void onProcess()
    {
        pw_buffer *buffer = pw_stream_dequeue_buffer(stream.get());
        if (!buffer)
            return;
        QImage image = copyOut(*buffer->buffer);
        pw_stream_queue_buffer(stream.get(), buffer);
        // Checked after the copy: once the stream has ended or been stopped, no more pictures are
        // delivered.
        if (!image.isNull() && !ended && !stopped && callbacks.frame)
            callbacks.frame(std::move(image));
    }

    // Returns a null image for anything it cannot read safely: no data, an empty or corrupted
    // chunk, an unknown format, or pixels that would run past maxsize.
    QImage copyOut(const spa_buffer &buffer) const
    {
        if (buffer.n_datas < 1)
            return {};
        const spa_data &data = buffer.datas[0];
        if (!data.data || !data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            return {};
        const int width = int(format.size.width);
        const int height = int(format.size.height);
        // A stride of 0 means none was reported; width*4 fits, since every offered format has 4
        // bytes per pixel.
        const int stride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
        // Computed in 64 bits so a large stride times height cannot wrap. For example, 1920x1080
        // with no stride gives 7680 per row, so offset + 8,294,400 bytes must fit in maxsize.
        if (width <= 0 || height <= 0 || qint64(data.chunk->offset) + qint64(stride) * height > qint64(data.maxsize))
            return {};
        const auto *pixels = static_cast<const uchar *>(data.data) + data.chunk->offset;
        // Every branch returns an image that owns its pixels (copy() or the conversion), because
        // the buffer is queued back as soon as this returns.
        switch (format.format) {
        case SPA_VIDEO_FORMAT_BGRx:
        case SPA_VIDEO_FORMAT_BGRA:
            // The screen's alpha means nothing; the bytes are those of RGB32 already.
            return QImage(pixels, width, height, stride, QImage::Format_RGB32).copy();
        case SPA_VIDEO_FORMAT_RGBx:
        case SPA_VIDEO_FORMAT_RGBA:
            // RGBX8888 holds the bytes in R, G, B, x order; converting to RGB32 reorders them into
            // a new image.
            return QImage(pixels, width, height, stride, QImage::Format_RGBX8888).convertToFormat(QImage::Format_RGB32);
        default:
            return {};
        }
    }

    // The producer's node went away (the compositor's side of the cast ended or
    // died): the stream itself would only pause, waiting for a node that never comes.
    void onGlobalRemoved(uint32_t id)
    {
        // Only the removal of the node this stream reads ends it; other globals come and go
        // freely.
        if (id == nodeId)
            end(QStringLiteral("the screen cast's node %1 was removed").arg(id));
    }

    void onCoreError(uint32_t id, int, int res, const char *message)
    {
        // Only an error on the core itself ends the stream; errors on other proxies are ignored.
        // `res` is shown beside the message.
        if (id == PW_ID_CORE)
            end(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(message ? message : "PipeWire failed")).arg(res));
    }
};

namespace {

// Each trampoline casts `data` back to the PipeWireState given when the listener was added. The
// state is heap-allocated and only its pointer moves, so that address stays valid until stop().
const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void *data, pw_stream_state old, pw_stream_state state, const char *error) {
        static_cast<PipeWireState *>(data)->onStateChanged(old, state, error);
    };
    events.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
        static_cast<PipeWireState *>(data)->onParamChanged(id, param);
    };
    events.process = [](void *data) { static_cast<PipeWireState *>(data)->onProcess(); };
    return events;
}();

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = [](void *data, uint32_t id, int seq, int res, const char *message) {
        static_cast<PipeWireState *>(data)->onCoreError(id, seq, res, message);
    };
    return events;
}();

const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = [](void *data, uint32_t id) { static_cast<PipeWireState *>(data)->onGlobalRemoved(id); };
    return events;
}();

// Used by start() and reachable(): the user sees "unavailable" with `what`, and the cause carries
// the same text.
Error startError(const QString &what)
{
    return screenError(ScreenErrorCode::unavailable,
                       QStringLiteral("The screen cast cannot be received: %1.").arg(what),
                       Error(pipeWireDomain, 1, what));
}

} // namespace

PipeWireStream::PipeWireStream(std::unique_ptr<PipeWireState> state) : state_(std::move(state)) {}

// Destruction always stops the loop thread first, so no callback can run on a freed state.
PipeWireStream::~PipeWireStream() { stop(); }

// Failures before the loop runs return at once, and the deleters free what exists. After the lock
// is taken, failures are only recorded in `connected`, so the lock is released and stop() joins
// the thread and tears everything down in order.
Result<std::unique_ptr<PipeWireStream>> PipeWireStream::start(const FileDescriptor &remote, quint32 nodeId,
                                                              Callbacks callbacks)
{
    ensurePipeWire();
    auto state = std::make_unique<PipeWireState>();
    state->callbacks = std::move(callbacks);
    state->loop.reset(pw_thread_loop_new("Tessaloom.pipewire", nullptr));
    if (!state->loop)
        return fail(startError(QStringLiteral("no PipeWire loop")));
    state->context.reset(pw_context_new(pw_thread_loop_get_loop(state->loop.get()), nullptr, 0));
    if (!state->context)
        return fail(startError(QStringLiteral("no PipeWire context")));
    if (pw_thread_loop_start(state->loop.get()) < 0)
        return fail(startError(QStringLiteral("the PipeWire loop did not start")));

    pw_thread_loop_lock(state->loop.get());
    // The core takes a copy of the descriptor over and closes it with the connection.
    const int fd = ::fcntl(remote.get(), F_DUPFD_CLOEXEC, 3);
    state->core.reset(fd >= 0 ? pw_context_connect_fd(state->context.get(), fd, nullptr, 0) : nullptr);
    Result<void> connected;
    if (!state->core) {
        connected = fail(startError(QStringLiteral("the PipeWire connection failed")));
    } else {
        // Listeners go on before the stream connects, all under the loop's lock, so the loop
        // thread cannot dispatch an error or a node removal before they are in place.
        pw_core_add_listener(state->core.get(), &state->coreListener, &coreEvents, state.get());
        state->nodeId = nodeId;
        state->registry.listen(state->core.get(), registryEvents, state.get());
        state->stream.reset(pw_stream_new(state->core.get(), "Tessaloom screen cast",
                                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
        if (!state->stream) {
            connected = fail(startError(QStringLiteral("no PipeWire stream")));
        } else {
            pw_stream_add_listener(state->stream.get(), &state->streamListener, &streamEvents, state.get());
            std::array<uint8_t, 1024> storage{};
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), uint32_t(storage.size()));
            const spa_pod *params[] = {buildFormat(builder)};
            // MAP_BUFFERS has PipeWire map each buffer, so data.data is a readable pointer even
            // for DMA-BUF, as copyOut needs.
            const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
            if (pw_stream_connect(state->stream.get(), PW_DIRECTION_INPUT, nodeId, flags, params, 1) < 0)
                connected = fail(startError(QStringLiteral("the stream did not connect to node %1").arg(nodeId)));
        }
    }
    pw_thread_loop_unlock(state->loop.get());
    // Built even on failure, so stop() can do the ordered teardown.
    auto stream = std::unique_ptr<PipeWireStream>(new PipeWireStream(std::move(state)));
    if (!connected) {
        stream->stop();
        return fail(connected.error());
    }
    return stream;
}

// Tries only the default PipeWire socket, with a throwaway loop, context and core; success means
// PipeWire answered.
Result<void> PipeWireStream::reachable()
{
    ensurePipeWire();
    // A loop of our own that never runs: connecting the socket is all that is tried.
    pw_loop *loop = pw_loop_new(nullptr);
    if (!loop)
        return fail(startError(QStringLiteral("no PipeWire loop")));
    pw_context *context = pw_context_new(loop, nullptr, 0);
    pw_core *core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    // errno is read right after the connect attempt, before the cleanup calls below can change it.
    const int error = errno;
    if (core)
        pw_core_disconnect(core);
    if (context)
        pw_context_destroy(context);
    pw_loop_destroy(loop);
    if (core)
        return {};
    return fail(screenError(ScreenErrorCode::unavailable,
                            QStringLiteral("The desktop's screen sharing is not running: PipeWire cannot be reached. "
                                           "Start PipeWire (or log in again), then retry."),
                            Error(pipeWireDomain, error, QString::fromLocal8Bit(std::strerror(error)))));
}

// Can be called more than once: the first call resets the loop, so later calls return at once.
void PipeWireStream::stop()
{
    if (!state_ || !state_->loop)
        return;
    pw_thread_loop_lock(state_->loop.get());
    // Set under the loop's lock, so after unlock no running callback can report a frame or an end.
    state_->stopped = true;
    if (state_->stream)
        pw_stream_disconnect(state_->stream.get());
    pw_thread_loop_unlock(state_->loop.get());
    // Stopping the thread loop joins its thread, so the resets below never race a callback.
    pw_thread_loop_stop(state_->loop.get());
    // With the loop thread gone, everything is torn down here, newest first.
    state_->stream.reset();
    state_->registry.reset();
    state_->core.reset();
    state_->context.reset();
    state_->loop.reset();
}

// Wraps any cause in the error that asks the user to retry or to restart PipeWire and the portal;
// end() sends it for every way a running stream stops.
Error castStoppedError(Error cause)
{
    return screenError(ScreenErrorCode::streamStoppedBySystem,
                       QStringLiteral("The desktop's screen sharing stopped the capture. Retry; if it stops again, "
                                      "restart PipeWire and the desktop's portal (xdg-desktop-portal), or log in "
                                      "again."),
                       std::move(cause));
}

} // namespace tessaloom::portal
