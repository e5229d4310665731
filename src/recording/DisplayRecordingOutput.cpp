// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/DisplayRecordingOutput.h"

#include "recording/RecordingWriter.h"

namespace tessaloom::DisplayRecordingOutput {

QCoro::Task<Result<FrameStream>> start(ScreenBackend &backend, FrameStreamRequest request, RecordingWriter &writer)
{
    FrameStreamCallbacks callbacks;
    RecordingWriter *target = &writer;
    callbacks.frame = [target](const Frame &frame) { target->append(frame); };
    callbacks.stopped = [target](const Error &error) {
        if (target->interrupted)
            target->interrupted(RecordingFailure{streamStage, error});
    };
    co_return co_await backend.startStream(request, writer.thread(), std::move(callbacks));
}

} // namespace tessaloom::DisplayRecordingOutput
