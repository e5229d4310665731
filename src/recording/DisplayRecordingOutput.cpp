// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/DisplayRecordingOutput.h"

#include "recording/RecordingWriter.h"

#include <mutex>
#include <deque>

namespace tessaloom::DisplayRecordingOutput {

namespace {

// Frames waiting for the writer, at most. Two let a read overlap the writer's work
// without the writer ever holding more than the next frame in reserve.
constexpr size_t mailboxFrames = 2;

// Hands frames from the source's thread to the writer's. When the writer falls
// behind, a newer frame replaces the newest waiting one, so frames are dropped
// instead of piling up.
struct Mailbox {
    std::mutex lock;
    std::deque<Frame> pending;
};

} // namespace

ScreenAccess screenAccess(const ScreenBackend &backend)
{
    return backend.capabilities().needsConsent ? ScreenAccess::consent : ScreenAccess::displayServer;
}

QCoro::Task<Result<FrameStream>> start(ScreenBackend &backend, FrameStreamRequest request, RecordingWriter &writer)
{
    writer.noFramesError = RecordingErrors::noFrames(screenAccess(backend));
    FrameStreamCallbacks callbacks;
    auto mailbox = std::make_shared<Mailbox>();
    // The queued hand-over may run after the writer's owner has dropped it (a stop
    // while a frame was on its way), so it goes through the writer's shared state.
    callbacks.frame = [context = writer.context(), append = writer.appender(), mailbox](const Frame &frame) {
        bool wasEmpty = false;
        {
            std::lock_guard guard(mailbox->lock);
            wasEmpty = mailbox->pending.empty();
            if (mailbox->pending.size() == mailboxFrames)
                mailbox->pending.pop_back();
            mailbox->pending.push_back(frame);
        }
        if (!wasEmpty)
            return;
        QMetaObject::invokeMethod(
            context,
            [append, mailbox] {
                std::deque<Frame> frames;
                {
                    std::lock_guard guard(mailbox->lock);
                    frames.swap(mailbox->pending);
                }
                for (const Frame &frame : frames)
                    append(frame);
            },
            Qt::QueuedConnection);
    };
    callbacks.stopped = [listener = writer.listener()](const Error &error) {
        if (listener)
            listener->interrupted(RecordingFailure{streamStage, error});
    };
    co_return co_await backend.startStream(request, writer.sourceThread(), std::move(callbacks));
}

} // namespace tessaloom::DisplayRecordingOutput
