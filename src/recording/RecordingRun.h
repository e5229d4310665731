// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"
#include "recording/RecordingFailure.h"
#include "recording/RecordingWriter.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace tessaloom {

// One recording of one display into one movie file, from making its writer to
// finishing the file: the writer (made on a pool thread), the display's frame stream
// delivering into it, the watchdog on the first frame, the movie's length, and the
// run's first failure. Both the recording a user drives (RecordingService) and the
// timed recordings of the smoke mode and the benchmarks (record()) are runs.
//
// The movie's length has one rule, lengthAt(): a movie lasts from the moment the run
// began (when its owner said it started) to the stop, its last image standing until
// then. A writer made early starts its movie at that moment with the newest frame read,
// so there the length runs from the first frame written; a stream that starts later
// (behind the desktop's dialog) has its movie last as long as the user saw it run.
//
// The steps, in order:
//   prepare()  makes the writer and then starts the stream, at once for a run that
//              starts early, otherwise once begin() was called;
//   begin()    the movie starts: a writer made early opens at that moment, failures
//              held so far are told, the watchdog is armed;
//   stopStream(), then finish(): no more frames, and the file is completed.
// abandon() lets go of a run that never began and removes its file.
//
// Lives on its owner's thread (the GUI thread, or the smoke mode's main thread), which
// runs an event loop; the writer's and the stream's threads reach the run only through
// calls queued to it, which are dropped once the run is gone. The owner keeps the run
// alive until prepare() has completed. Its owner hears of it through its signals.
class RecordingRun : public QObject {
    Q_OBJECT
public:
    struct Settings {
        DisplayInfo display;
        // The movie to make; it must not exist.
        QString path;
        bool showsCursor = true;
        int maximumFramesPerSecond = 30;
        // The writer and the stream are made before begin(), the writer holding the
        // frames back until then, so that the movie starts the moment it is begun with
        // the newest frame read. Otherwise the stream starts only after begin() and the
        // movie at its first frame.
        bool startsEarly = false;
        // How long after begin() (or, for a stream started later, after it started)
        // the first frame may take; without one there is no watchdog.
        std::optional<std::chrono::milliseconds> firstFrameLimit;
    };

    // Stages of the failures a run raises itself.
    static inline const QString prepareStage = QStringLiteral("Prepare recording");
    static inline const QString firstFrameStage = QStringLiteral("First video frame");

    // The backend must outlive the run.
    RecordingRun(ScreenBackend &backend, Settings settings, QObject *parent = nullptr);
    // Stops the stream and lets the writer go; a run that never began also removes its
    // file.
    ~RecordingRun() override;
    RecordingRun(const RecordingRun &) = delete;
    RecordingRun &operator=(const RecordingRun &) = delete;

    const Settings &settings() const { return settings_; }
    const QString &path() const { return settings_.path; }

    // Makes the writer and starts the stream into it (see above). Completes once both
    // are made or one of them failed, or the run was abandoned or stopped meanwhile;
    // failures become the run's (told by failed()).
    QCoro::Task<> prepare();
    // The movie starts at `opening`. Called once.
    void begin(std::chrono::steady_clock::time_point opening);
    bool begun() const { return begun_; }
    // Lets go of everything made so far, stream first, and removes the file; what is
    // still being made is let go of when it arrives.
    void abandon();

    // A failure of the run from outside (as the writer or the stream would tell it):
    // told by failed() at once once the run has begun, else at begin().
    void fail(RecordingFailure failure);
    // The watchdog is not armed from now on, and stops if running.
    void cancelWatchdog();

    // The writer exists or is still being made.
    bool hasWriter() const { return writer_ || creating_; }
    bool hasFirstFrame() const { return firstFrame_; }
    // The moment the movie's length counts from (when the run began), once its first
    // frame was written.
    std::optional<std::chrono::steady_clock::time_point> movieStart() const;
    // The length of the movie if it stops at `stop`: from movieStart() to the stop.
    // Empty before the first frame was written.
    std::optional<std::chrono::duration<double>> lengthAt(std::chrono::steady_clock::time_point stop) const;
    // The first failure the run told.
    const std::optional<RecordingFailure> &firstFailure() const { return firstFailure_; }

    // Stops the stream; no stream starts after this. Returns once no frame or stop of
    // the stream can be delivered any more; frames already handed over reach the
    // writer ahead of finish().
    void stopStream();
    // Waits for a writer still being made, then completes the file, the movie lasting
    // lengthAt(stop). Fails with the run's failure or an error of completing the file;
    // without a writer, with the run's first failure.
    QCoro::Task<RecordingWriter::FinishResult> finish(std::chrono::steady_clock::time_point stop);

    // A whole run for owners that ask the user nothing: removes the leftovers of
    // earlier runs in the movie's folder, prepares as a run that starts early, begins
    // once the stream runs, records for `duration` (so a run that ran its course lasts
    // exactly that) or without a duration until stop(), then stops the stream and
    // finishes the movie.
    // Fails with the error of making the writer or starting the stream, as it comes,
    // or with the writer's finish failure. Failures while recording do not end it.
    QCoro::Task<RecordingWriter::FinishResult> record(std::optional<std::chrono::milliseconds> duration);
    // Ends record() early (or at once, when it is still starting).
    void stop();

signals:
    // The movie's first frame was written.
    void firstFrameWritten();
    // A failure of the writer, the stream or the watchdog; every one after begin(), and
    // the first one held before it soon after begin(), from the event loop.
    void failed(const RecordingFailure &failure);

private:
    class Relay;
    struct Waiter;

    QCoro::Task<> makeWriter();
    QCoro::Task<> startStream();
    void adoptWriter();
    void takeFirstFrame();
    void armWatchdog();
    void resumeWaiting();

    ScreenBackend &backend_;
    const Settings settings_;
    // The writer and the stream are made before begin().
    bool early_;
    std::shared_ptr<RecordingWriter> writer_;
    bool creating_ = false;
    // The writer could not be made, or the stream not started: the error as it came.
    std::optional<Error> setupError_;
    FrameStream stream_;
    bool begun_ = false;
    std::chrono::steady_clock::time_point opening_;
    bool abandoned_ = false;
    bool streamStopped_ = false;
    bool firstFrame_ = false;
    std::optional<RecordingFailure> firstFailure_;
    // The first failure before begin(), told then.
    std::optional<RecordingFailure> held_;
    QTimer watchdog_;
    bool watchdogCancelled_ = false;
    // Steps waiting for the run to change: prepare() for begin() (or abandon(), or
    // stopStream()), finish() for the writer being made.
    std::vector<std::coroutine_handle<>> waiting_;

    // record(): its end, and whether (and when) a stop was asked for.
    QTimer end_;
    bool stopRequested_ = false;
    std::chrono::steady_clock::time_point stoppedAt_;
};

} // namespace tessaloom
