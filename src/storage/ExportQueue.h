// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "record/Mark.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaloom {

// Renders, encodes and writes the flattened exports of edited records off the GUI
// thread, so that an edit of a large capture never waits for its PNG.
//
// Requests are coalesced per record: while one export of a record runs, a newer request
// replaces the one queued after it, and only the newest is rendered next. An export
// lands (is renamed over its target) only while its request is still the record's
// newest state: every record file write goes through writeRecord(), which marks the
// exports begun before it as superseded, and an export checks that under the same lock
// as its rename. So an export file is never newer on disk than the record file it
// belongs to unless it shows exactly that record; an export is current when it was
// written after the record file, and a pending one never is. Exports of different
// records run in parallel.
//
// Exports submitted with submitLater() (the start-up repairs of missing or stale
// exports) wait in a backlog and run one or two at a time at a lower priority, so that
// a history of thousands of records never holds thousands of images nor makes an
// edit's export wait behind them; they may be dropped (dropLater()), since the next
// start finds the same exports to repair.
//
// Owned by the capture store and called from the GUI thread; the render runs on a pool
// thread of its own (text is laid out and drawn there: Qt renders fonts into QImages
// outside the GUI thread). A failed export of the newest state is returned by the next
// wait() for that record, or else emitted as exportFailed() on the GUI thread, once.
// The destructor waits for every export.
//
// Rendering and encoding a large capture passes big buffers through the workers'
// allocator arenas; where the program asked for it (MemoryPolicy::trimsWhenIdle), what
// they left free is given back to the system once the queue has been idle a moment.
class ExportQueue : public QObject {
    Q_OBJECT
public:
    // What one export is made of; the images are shared, never changed. Without an
    // original, `load` reads it on the export's thread when the export starts.
    struct Request {
        QUuid id;
        QString path;
        QImage original;
        std::vector<Mark> marks;
        std::optional<QRectF> crop;
        std::function<Result<QImage>()> load = {};
    };

    explicit ExportQueue(QObject *parent = nullptr);
    ~ExportQueue() override;

    // Runs `write` (the record file's write) so that no export begun for an earlier
    // state of the record lands after it; a successful write supersedes them.
    Result<void> writeRecord(const QUuid &id, const std::function<Result<void>()> &write);
    // Queues the export of the record's state last written by writeRecord().
    void submit(Request request);
    // The same, into the backlog, unless an export of the record is queued or running
    // already (which brings it up to date).
    void submitLater(Request request);
    // Forgets the backlog's export of one record or of all: nothing is written for
    // them. Exports already running finish.
    void dropLater(const QUuid &id);
    void dropLater();
    // Blocks until no export of the record is queued or running, and returns the
    // failure of its newest export if it was not reported yet. An export of the record
    // waiting in the backlog is started first.
    Result<void> wait(const QUuid &id);
    // Blocks until every export, the backlog's included, is done.
    void waitAll();
    bool isPending(const QUuid &id) const;

    // Renders, encodes and writes one export now, on the calling thread, with the errors
    // the user is shown. `replace` decides whether the file may still land (see
    // AtomicFile).
    static Result<void> render(const Request &request,
                               const std::function<Result<void>(const std::function<Result<void>()> &)> &replace);

    // An export that could not be made at all: an unknown write failure of its file,
    // with the cause, when there is one, named in the text and kept as the underlying
    // error.
    static Error notRendered(const QString &path, std::optional<Error> cause);

signals:
    void exportFailed(const QUuid &id, const tessaloom::Error &error);

private:
    struct Slot {
        // Bumped by each record write: an export of an older generation is stale.
        quint64 generation = 0;
        std::optional<std::pair<Request, quint64>> queued;
        // A pool task is started for the record and has not finished.
        bool running = false;
        // The queued request waits in the backlog, with no task started for it.
        bool later = false;
        // The running task was started from the backlog.
        bool fromBacklog = false;
        std::optional<Error> failure;
    };

    // With the mutex held: starts a task for the record's queued request.
    void start(const QUuid &id, Slot &slot, bool fromBacklog);
    // With the mutex held: starts backlog exports while fewer than their share run.
    void startFromBacklog();
    void run(QUuid id);
    void deliver(const QUuid &id);
    // On the GUI thread, when the last running export has ended.
    void drained();
    bool idle() const;

    QThreadPool pool_;
    QTimer trimTimer_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    QHash<QUuid, Slot> slots_;
    // Records whose queued request waits in the backlog, oldest first; an entry whose
    // slot no longer waits there is skipped.
    std::deque<QUuid> backlog_;
    int backlogRunning_ = 0;
    int backlogShare_ = 1;
};

} // namespace tessaloom
