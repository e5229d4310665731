// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"
#include "recording/RecordingFailure.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tessaloom {

class RecordingWriter;

// Connects a display's frame stream to a RecordingWriter: the stream reads the screen
// and delivers on the writer's source thread, and each frame is handed over to
// append() on the writer's thread, so the next read overlaps the last frame's
// conversion and encoding (at most two frames wait; a newer one replaces the newest).
// A stream that ends abnormally tells the writer's listener (which must be set before)
// a failure of stage streamStage, without touching the writer's own failure, so finish() still completes the file from the frames already written.
//
// Started by the recording's owner thread (the GUI thread or the smoke mode's main
// thread), which keeps the returned stream. The writer must outlive the stream;
// stopping or dropping the stream returns only when no more frame or stop can be
// delivered; a frame delivered before may still reach append(), ahead of finish().
namespace DisplayRecordingOutput {

// The stage of a failure of the stream itself.
inline const QString streamStage = QStringLiteral("Screen capture stream");

// How `backend` reads the screen, for the texts of errors about missing frames.
ScreenAccess screenAccess(const ScreenBackend &backend);

// Also gives the writer the no-frames error that fits the backend.
QCoro::Task<Result<FrameStream>> start(ScreenBackend &backend, FrameStreamRequest request, RecordingWriter &writer);

} // namespace DisplayRecordingOutput
} // namespace tessaloom
