// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/DisplayRecordingOutput.h"

#include "recording/RecordingWriter.h"

namespace tessaloom {

DisplayRecordingOutput::DisplayRecordingOutput(std::unique_ptr<FrameStream> stream) : m_stream(std::move(stream)) {}

DisplayRecordingOutput::~DisplayRecordingOutput() { stop(); }

Result<std::unique_ptr<DisplayRecordingOutput>>
DisplayRecordingOutput::start(ScreenBackend &backend, const FrameStreamRequest &request, RecordingWriter &writer)
{
    FrameStreamCallbacks callbacks;
    callbacks.frame = [&writer](const Frame &frame) { writer.append(frame); };
    callbacks.stopped = [&writer](const Error &error) {
        if (writer.interrupted)
            writer.interrupted(RecordingFailure{streamStage, error});
    };
    auto stream = backend.startStream(request, writer.thread(), std::move(callbacks));
    if (!stream)
        return fail(stream.error());
    return std::unique_ptr<DisplayRecordingOutput>(new DisplayRecordingOutput(std::move(*stream)));
}

void DisplayRecordingOutput::stop()
{
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
}

} // namespace tessaloom
