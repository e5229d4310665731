// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "platform/ScreenBackend.h"
#include "recording/RecordingFailure.h"

#include <QFuture>
#include <QSize>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QObject;
class QThread;

namespace tessaloom {

// Turns a stream of captured screen frames into one silent MP4 movie (H.264, 4:2:0) of
// a fixed size. Frames arrive on the writer's own worker thread
// ("Tessaloom.recording.frames"), where every piece of writer state lives; the frame
// source delivers there and calls append(). The movie starts at the first accepted
// frame; a frame that cannot be written at once is dropped, never queued. finish()
// repeats the last image up to the wall-clock end and completes the file.
//
// Created, given its listener and finished by one owner thread (the GUI thread, or
// the main thread of the smoke mode). The listener is told on the worker thread (and,
// of a stream's end, on the source's); it moves what it hears to its own thread. A writer makes one file and is dropped after
// finish(); the frame source must be stopped before the writer is destroyed.
//
// Dropping the writer never makes its owner wait for long on its threads: a thread
// still busy after a short grace (a read of the screen the display server does not
// answer, a write to a stalled disk) is left to finish on its own, and the encoder,
// the file and the thread itself are released when it does. Everything those threads
// touch lives in state they share with this handle, never in the handle itself.
class RecordingWriter {
public:
    // finish() fails either with the recording's failure (the first one, unchanged,
    // so its owner can recognise it) or with an error of completing the file.
    using FinishFailure = std::variant<RecordingFailure, Error>;
    using FinishResult = std::expected<void, FinishFailure>;

    // Movie time runs in 1/90000 s; a frame's time is its capture time minus that of
    // the first accepted frame, exactly, on this scale.
    static constexpr int timescale = 90000;
    // Frames handed to the encoder and not yet back as packets, at most.
    static constexpr int maximumFramesInFlight = 4;

    // When the movie starts.
    enum class Opening {
        // At the first frame taken.
        atFirstFrame,
        // At open(): frames taken before are converted (so the stream, the converter
        // and the encoder are all warm by then) but not written; the newest of them is
        // kept for the movie's first image.
        whenOpened,
    };

    // Opens the encoder, starts it on a frame of its own (so the first captured frame
    // does not wait for it) and creates the file at `path` (which must not exist) with
    // its header. Errors come back as they are, not wrapped in a failure.
    static Result<std::unique_ptr<RecordingWriter>> create(const QString &path, QSize size,
                                                           Opening opening = Opening::atFirstFrame);
    ~RecordingWriter();

    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    QString path() const;
    QSize size() const;
    // The worker thread, where frames must be delivered.
    QThread *thread() const;
    // A thread of its own for the frame source to read the screen on, so that reading
    // the next frame overlaps converting and encoding the last one. It runs until the
    // writer is destroyed.
    QThread *sourceThread() const;
    // An object living on the worker thread, for queuing calls onto it.
    QObject *context() const;

    // What the writer tells its owner, on the writer's threads. It is shared with those
    // threads, which may outlive the handle.
    class Listener {
    public:
        virtual ~Listener() = default;
        // Once, after the first frame was written.
        virtual void firstFrameWritten() = 0;
        // With the writer's first failure, after which no frame is accepted; also with
        // a failure of the stream delivering into it (see DisplayRecordingOutput).
        virtual void interrupted(const RecordingFailure &failure) = 0;
    };

    // Set before frames flow.
    void listen(std::shared_ptr<Listener> listener);
    const std::shared_ptr<Listener> &listener() const;
    // The error finish() fails with, under the stage "First video frame", when no frame
    // was ever written. Its text says what to check, which depends on the source: the
    // default names the screen-recording permission of a desktop that asks for one.
    Error &noFramesError;

    // Takes one captured frame. Worker thread only. Never fails to its caller: problems
    // become the writer's failure.
    void append(const Frame &frame);
    // append() for calls queued onto the worker thread, which may run after this handle
    // was dropped: the returned function holds the writer's state, not the handle, and
    // ignores frames once the writer has been torn down. Worker thread only.
    std::function<void(const Frame &)> appender() const;

    // Starts the movie of a writer created to open later, at `time` on the steady
    // clock: the newest frame taken before is its first image, at movie time 0 (a
    // screen reported no change since, so it still shows that), and later frames
    // follow at their own times; frames read before `time` that come afterwards are
    // dropped. Without a frame taken before, the movie starts at the first one that
    // comes. Callable from the owner thread; does nothing for a writer that opens at
    // its first frame, or a second time.
    void open(std::chrono::steady_clock::time_point time);

    // Stops accepting frames and completes the file. `seconds`, the wall-clock length
    // of the recording when known, makes the last image stand until then. Callable
    // from any thread; the future completes on the worker thread.
    QFuture<FinishResult> finish(std::optional<double> seconds);

private:
    struct Worker;
    struct Shared;
    RecordingWriter(std::shared_ptr<Shared> shared);

    // What the worker thread shares with this handle; the listener lives in it.
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QThread> sourceThread_;
    std::unique_ptr<QObject> context_;
};

} // namespace tessaloom
