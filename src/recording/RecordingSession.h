// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"
#include "recording/RecordingFailure.h"
#include "recording/RecordingWriter.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaloom {

// Records one display into one movie file, for a given time or until stopped: the
// writer, the display's frame stream delivering into it, the wait, and finishing the
// file. It receives its screen backend from its owner and never creates one. Its
// clients are the smoke mode and the recording benchmark; the interactive recording
// grows it into the full session with countdown, watchdog and saving.
//
// Created, run and stopped on the owner thread (the GUI thread, or the main thread of
// the smoke mode), which must run an event loop; the owner keeps the session and the
// backend alive until record() has completed. `interrupted` is called on the writer's
// thread; firstFailure() may be read from any thread.
class RecordingSession {
public:
    struct Settings {
        DisplayInfo display;
        // The movie to make; it must not exist. Leftovers of earlier runs in its
        // folder are removed first.
        QString path;
        bool showsCursor = true;
        int maximumFramesPerSecond = 30;
    };

    explicit RecordingSession(ScreenBackend &backend);
    ~RecordingSession();
    RecordingSession(const RecordingSession &) = delete;
    RecordingSession &operator=(const RecordingSession &) = delete;

    // Told of every failure reported while recording (by the writer, or by the stream
    // ending), on the writer's thread. Set it before record().
    std::function<void(const RecordingFailure &)> interrupted;
    // Told once, on the writer's thread, when the movie's first frame was written.
    std::function<void()> firstFrame;

    // Records `settings.display` for `duration`, or without a duration until stop(),
    // then stops the stream and finishes the movie, whose last image stands until the
    // recording's end. Fails with the error of setting up (writer, stream), as it comes,
    // or with the writer's finish failure.
    QCoro::Task<RecordingWriter::FinishResult> record(Settings settings,
                                                      std::optional<std::chrono::milliseconds> duration);

    // Ends the recording early (or at once, when it is still starting); record() then
    // finishes the movie.
    void stop();

    // The first failure told while recording, if any.
    std::optional<RecordingFailure> firstFailure() const;

private:
    struct Probe;

    ScreenBackend &backend_;
    std::shared_ptr<Probe> probe_;
    // Fires when the recording's time is up, or at once on stop().
    QTimer end_;
    bool stopRequested_ = false;
};

} // namespace tessaloom
