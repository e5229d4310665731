// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/ExportQueue.h"

#include "annotation/Renderer.h"
#include "base/AtomicFile.h"
#include "base/MemoryPolicy.h"
#include "record/StorageError.h"
#include "storage/PngWriter.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tessaloom {
namespace {

// How long the queue stays idle before its workers' free memory is given back: long
// enough that the exports of a user's quick run of edits share one trim.
constexpr std::chrono::milliseconds trimAfter{1500};

// The part of an error worth putting after a text that already names the file: the
// system's own words for POSIX errors (whose description starts with the path).
QString reason(const Error &error)
{
    if (error.domain == ErrorDomain::posix)
        return QString::fromLocal8Bit(std::strerror(error.code));
    return error.description;
}

} // namespace

// Builds a write-unknown file error for the path; with a cause, the cause's description is
// appended and the cause itself is kept as the underlying error.
Error ExportQueue::notRendered(const QString &path, std::optional<Error> cause)
{
    Error error = Error::file(FileErrorCode::writeUnknown, path);
    if (cause) {
        error.description += u' ' + cause->description;
        error.underlying = std::make_shared<const Error>(std::move(*cause));
    }
    return error;
}

// With 8 ideal threads the pool gets min(4, 2) = 2 workers, and with 1 it gets 1. The backlog
// share is then 1 in both cases, so with two workers one stays free for edits.
ExportQueue::ExportQueue(QObject *parent) : QObject(parent)
{
    // Each export already blurs on the tile pool's threads; two at a time keep the
    // exports of two editors moving without taking the whole machine.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 2));
    pool_.setObjectName(QStringLiteral("Tessaloom.exports"));
    // The backlog leaves a thread to edits whenever there are two.
    backlogShare_ = std::max(1, pool_.maxThreadCount() - 1);
    trimTimer_.setSingleShot(true);
    trimTimer_.setInterval(trimAfter);
    // The timer is restarted by drained(); it trims only if nothing was submitted since, so a new
    // export cancels the trim.
    connect(&trimTimer_, &QTimer::timeout, this, [this] {
        if (idle())
            MemoryPolicy::trim();
    });
}

// Backlog requests are dropped first: waitAll() also waits for slots marked later, so without the
// drop it would wait for every queued start-up repair to run.
ExportQueue::~ExportQueue()
{
    dropLater();
    waitAll();
}

// Runs the record write under the mutex that render's rename callback also takes, so a record file
// and an export's rename never interleave. Only a successful write bumps the generation; an export
// begun for an older generation then skips its rename.
Result<void> ExportQueue::writeRecord(const QUuid &id, const std::function<Result<void>()> &write)
{
    const std::lock_guard lock(mutex_);
    TRY(write());
    ++slots_[id].generation;
    return {};
}

// Caller holds the mutex. Backlog work gets pool priority 0 and edits 1, so queued edits are
// picked ahead of repairs.
void ExportQueue::start(const QUuid &id, Slot &slot, bool fromBacklog)
{
    slot.running = true;
    slot.fromBacklog = fromBacklog;
    if (fromBacklog)
        ++backlogRunning_;
    pool_.start([this, id] { run(id); }, fromBacklog ? 0 : 1);
}

// Caller holds the mutex. Ids promoted by submit() or wait(), or dropped, are no longer marked
// later and are skipped here.
void ExportQueue::startFromBacklog()
{
    while (backlogRunning_ < backlogShare_ && !backlog_.empty()) {
        const QUuid id = backlog_.front();
        backlog_.pop_front();
        const auto found = slots_.find(id);
        if (found == slots_.end() || !found->later)
            continue;
        found->later = false;
        start(id, *found, true);
    }
}

// The newest request replaces any queued one and is stamped with the current generation. If a
// worker is already running for the id, its loop in run() picks the request up, so there is only
// ever one worker per id.
void ExportQueue::submit(Request request)
{
    const QUuid id = request.id;
    const std::lock_guard lock(mutex_);
    Slot &slot = slots_[id];
    slot.queued.emplace(std::move(request), slot.generation);
    slot.later = false;
    if (slot.running)
        return;
    start(id, slot, false);
}

// A repair is queued only when the id has nothing running or queued, so it never displaces an
// edit's export.
void ExportQueue::submitLater(Request request)
{
    const QUuid id = request.id;
    const std::lock_guard lock(mutex_);
    Slot &slot = slots_[id];
    if (slot.running || slot.queued)
        return;
    slot.queued.emplace(std::move(request), slot.generation);
    slot.later = true;
    backlog_.push_back(id);
    startFromBacklog();
}

// Only a request still waiting in the backlog is discarded; one already started keeps running. The
// notify lets waitAll() recheck.
void ExportQueue::dropLater(const QUuid &id)
{
    const std::lock_guard lock(mutex_);
    const auto found = slots_.find(id);
    if (found == slots_.end() || !found->later)
        return;
    found->later = false;
    found->queued.reset();
    idle_.notify_all();
}

void ExportQueue::dropLater()
{
    const std::lock_guard lock(mutex_);
    for (Slot &slot : slots_) {
        if (slot.later) {
            slot.later = false;
            slot.queued.reset();
        }
    }
    backlog_.clear();
    idle_.notify_all();
}

// A backlog request is promoted to a normal start, so the caller does not wait behind other
// repairs. The stored failure is taken here, so deliver() later finds none and exportFailed is not
// emitted.
Result<void> ExportQueue::wait(const QUuid &id)
{
    std::unique_lock lock(mutex_);
    if (const auto found = slots_.find(id); found != slots_.end() && found->later) {
        found->later = false;
        start(id, *found, false);
    }
    idle_.wait(lock, [&] {
        const auto found = slots_.constFind(id);
        return found == slots_.constEnd() || !found->running;
    });
    const auto found = slots_.find(id);
    if (found == slots_.end() || !found->failure)
        return {};
    Error failure = std::move(*found->failure);
    found->failure.reset();
    return fail(std::move(failure));
}

void ExportQueue::waitAll()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] {
        return std::ranges::none_of(slots_, [](const Slot &slot) { return slot.running || slot.later; });
    });
}

bool ExportQueue::idle() const
{
    const std::lock_guard lock(mutex_);
    return std::ranges::none_of(slots_, [](const Slot &slot) { return slot.running || slot.later; });
}

void ExportQueue::drained()
{
    // Every drain restarts the wait, so a run of edits is trimmed once, after it.
    if (idle())
        trimTimer_.start();
}

bool ExportQueue::isPending(const QUuid &id) const
{
    const std::lock_guard lock(mutex_);
    const auto found = slots_.constFind(id);
    return found != slots_.constEnd() && (found->running || found->later);
}

// The loop drains the slot: it keeps taking the latest queued request until none is left. Each
// exit clears running and gives back a backlog share, which starts the next repair.
void ExportQueue::run(QUuid id)
{
    for (;;) {
        Request request;
        quint64 generation = 0;
        {
            const std::lock_guard lock(mutex_);
            Slot &slot = slots_[id];
            if (!slot.queued) {
                slot.running = false;
                if (std::exchange(slot.fromBacklog, false)) {
                    --backlogRunning_;
                    startFromBacklog();
                }
                idle_.notify_all();
                // Only when every slot is quiet is drained() queued onto the object's thread,
                // where the timer lives.
                if (MemoryPolicy::trimsWhenIdle()
                    && std::ranges::none_of(slots_, [](const Slot &other) { return other.running || other.later; }))
                    QMetaObject::invokeMethod(this, &ExportQueue::drained, Qt::QueuedConnection);
                return;
            }
            std::tie(request, generation) = std::move(*slot.queued);
            slot.queued.reset();
        }
        // Renames only if no record write has bumped the generation since this request was queued;
        // otherwise the stale PNG is discarded and the file on disk stays as it was.
        const Result<void> exported = render(request, [&](const AtomicFile::Rename &rename) -> Result<void> {
            const std::lock_guard lock(mutex_);
            return slots_[id].generation == generation ? rename() : Result<void>{};
        });
        // A superseded export says nothing: the newer one that replaces it reports.
        bool failed = false;
        {
            const std::lock_guard lock(mutex_);
            Slot &slot = slots_[id];
            // A success clears an earlier failure of the same generation; a superseded result
            // changes nothing.
            if (slot.generation == generation) {
                slot.failure = exported ? std::nullopt : std::optional<Error>(exported.error());
                failed = !exported;
            }
        }
        // Delivery is queued to the object's thread, so exportFailed is emitted there unless
        // wait() has taken the failure first.
        if (failed)
            QMetaObject::invokeMethod(
                this, [this, id] { deliver(id); }, Qt::QueuedConnection);
    }
}

void ExportQueue::deliver(const QUuid &id)
{
    std::optional<Error> failure;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = slots_.find(id); found != slots_.end())
            failure = std::exchange(found->failure, std::nullopt);
    }
    if (failure)
        emit exportFailed(id, *failure);
}

Result<void> ExportQueue::render(const Request &request,
                                 const std::function<Result<void>(const std::function<Result<void>()> &)> &replace)
{
    const QString &path = request.path;
    QImage original = request.original;
    // A request without an image loads the original lazily on the worker; a load failure becomes a
    // not-rendered error that wraps its cause.
    if (original.isNull() && request.load) {
        Result<QImage> loaded = request.load();
        if (!loaded)
            return fail(notRendered(path, loaded.error()));
        original = std::move(*loaded);
    }
    const std::optional<QImage> flat = Renderer::image(original, request.marks, request.crop);
    if (!flat)
        return fail(notRendered(path, std::nullopt));
    const Result<QByteArray> png = PngWriter::encode(*flat);
    if (!png)
        return fail(notRendered(path, png.error()));
    const Result<void> written = AtomicFile::write(
        path,
        [&](const AtomicFile::Sink &sink) {
            return sink(std::span<const char>(png->constData(), size_t(png->size())));
        },
        replace);
    // The message names the path itself, so reason() adds only the system's wording for POSIX
    // errors.
    if (!written) {
        return fail(makeError(ExportError::notUpdated,
                              QStringLiteral("Edits are saved in history, but the PNG could not be updated at ") + path
                                  + QStringLiteral(": ") + reason(written.error()),
                              written.error()));
    }
    return {};
}

} // namespace tessaloom
