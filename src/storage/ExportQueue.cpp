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

Error ExportQueue::notRendered(const QString &path, std::optional<Error> cause)
{
    Error error = Error::file(FileErrorCode::writeUnknown, path);
    if (cause) {
        error.description += u' ' + cause->description;
        error.underlying = std::make_shared<const Error>(std::move(*cause));
    }
    return error;
}

ExportQueue::ExportQueue(QObject *parent) : QObject(parent)
{
    // Each export already blurs on the tile pool's threads; two at a time keep the
    // exports of two editors moving without taking the whole machine.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 2));
    pool_.setObjectName(QStringLiteral("Tessaloom.exports"));
    trimTimer_.setSingleShot(true);
    trimTimer_.setInterval(trimAfter);
    connect(&trimTimer_, &QTimer::timeout, this, [this] {
        if (idle())
            MemoryPolicy::trim();
    });
}

ExportQueue::~ExportQueue() { waitAll(); }

Result<void> ExportQueue::writeRecord(const QUuid &id, const std::function<Result<void>()> &write)
{
    const std::lock_guard lock(mutex_);
    TRY(write());
    ++slots_[id].generation;
    return {};
}

void ExportQueue::submit(Request request)
{
    const QUuid id = request.id;
    const std::lock_guard lock(mutex_);
    Slot &slot = slots_[id];
    slot.queued.emplace(std::move(request), slot.generation);
    if (slot.running)
        return;
    slot.running = true;
    pool_.start([this, id] { run(id); });
}

Result<void> ExportQueue::wait(const QUuid &id)
{
    std::unique_lock lock(mutex_);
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
    idle_.wait(lock, [&] { return std::ranges::none_of(slots_, [](const Slot &slot) { return slot.running; }); });
}

bool ExportQueue::idle() const
{
    const std::lock_guard lock(mutex_);
    return std::ranges::none_of(slots_, [](const Slot &slot) { return slot.running; });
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
    return found != slots_.constEnd() && found->running;
}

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
                idle_.notify_all();
                if (MemoryPolicy::trimsWhenIdle()
                    && std::ranges::none_of(slots_, [](const Slot &other) { return other.running; }))
                    QMetaObject::invokeMethod(this, &ExportQueue::drained, Qt::QueuedConnection);
                return;
            }
            std::tie(request, generation) = std::move(*slot.queued);
            slot.queued.reset();
        }
        const Result<void> exported = render(request, [&](const AtomicFile::Rename &rename) -> Result<void> {
            const std::lock_guard lock(mutex_);
            return slots_[id].generation == generation ? rename() : Result<void>{};
        });
        // A superseded export says nothing: the newer one that replaces it reports.
        bool failed = false;
        {
            const std::lock_guard lock(mutex_);
            Slot &slot = slots_[id];
            if (slot.generation == generation) {
                slot.failure = exported ? std::nullopt : std::optional<Error>(exported.error());
                failed = !exported;
            }
        }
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
    const std::optional<QImage> flat = Renderer::image(request.original, request.marks, request.crop);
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
    if (!written) {
        return fail(makeError(ExportError::notUpdated,
                              QStringLiteral("Edits are saved in history, but the PNG could not be updated at ") + path
                                  + QStringLiteral(": ") + reason(written.error()),
                              written.error()));
    }
    return {};
}

} // namespace tessaloom
