// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"
#include "recording/RecordingFailure.h"

#include <QString>

#include <memory>

namespace tessaloom {

class RecordingWriter;

// Connects a display's frame stream to a RecordingWriter: the stream delivers on the
// writer's thread and every frame goes to append(); a stream that ends abnormally
// tells the writer's `interrupted` callback a failure of stage streamStage, without
// touching the writer's own failure, so finish() still completes the file from the
// frames already written.
//
// Started and stopped by the recording's owner thread (the GUI thread or the smoke
// mode's main thread). The writer must outlive the output; stop() (or destruction)
// returns only when no more frame or stop can reach the writer.
class DisplayRecordingOutput {
public:
    // The stage of a failure of the stream itself.
    static inline const QString streamStage = QStringLiteral("Screen capture stream");

    static Result<std::unique_ptr<DisplayRecordingOutput>>
    start(ScreenBackend &backend, const FrameStreamRequest &request, RecordingWriter &writer);
    ~DisplayRecordingOutput();

    void stop();

private:
    explicit DisplayRecordingOutput(std::unique_ptr<FrameStream> stream);

    std::unique_ptr<FrameStream> m_stream;
};

} // namespace tessaloom
