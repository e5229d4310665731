// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/ThumbnailCache.h"

#include "history/ThumbnailJob.h"
#include "record/RecordFile.h"
#include "storage/CapturePaths.h"
#include "storage/CaptureStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QThread>

#include <algorithm>

namespace tessaloom {

ThumbnailCache::ThumbnailCache(CaptureStore &store, QString folder, QSize box, qreal ratio, QObject *parent)
    : QObject(parent), store_(store), disk_(std::move(folder)), box_((QSizeF(box) * ratio).toSize()), memory_(ratio)
{
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    connect(&store_, &CaptureStore::recordRemoved, this, &ThumbnailCache::forget);
    tidy();
}

ThumbnailCache::~ThumbnailCache()
{
    pool_.clear();
    pool_.waitForDone();
}

QString ThumbnailCache::defaultFolder() { return CapturePaths::thumbnailFolder(); }

QString ThumbnailCache::keyOf(const CaptureRecord &record) const
{
    // The record file without what does not change the picture.
    CaptureRecord look = record;
    look.title.clear();
    look.savedImagePath.reset();
    const Result<QByteArray> json = RecordFile::encode(look);
    const QByteArray digest = QCryptographicHash::hash(json ? *json : QByteArray(), QCryptographicHash::Sha256);
    return record.idText() + u'-' + QString::fromLatin1(digest.left(12).toHex()) + u'-' + QString::number(box_.width())
           + u'x' + QString::number(box_.height());
}

ThumbnailCache::Lookup ThumbnailCache::lookup(const CaptureRecord &record)
{
    const QString key = keyOf(record);
    if (const QImage *image = memory_.picture(key))
        return {State::ready, *image};
    if (memory_.failed(key))
        return {State::failed, {}};
    const auto request = wanted_.constFind(record.id);
    if (request != wanted_.cend() && request->key == key)
        return {State::pending, {}};
    // An older look of this record is not wanted any more.
    if (request != wanted_.cend()) {
        request->cancelled->store(true);
        wanted_.erase(request);
    }
    if (const ThumbnailBase *base = memory_.base(record.id)) {
        // A few milliseconds at card scale: drawn now, so the card shows the edit in the
        // very paint that asks for it.
        if (std::optional<QImage> image = base->flatten(record.marks, record.crop, box_)) {
            ThumbnailJob job = jobFor(record, key);
            pool_.start([job, image = *image] { job.store(image); });
            memory_.keep(key, std::move(*image));
            // Announced like any new picture, for views other than the one painting now.
            QMetaObject::invokeMethod(
                this, [this, id = record.id] { emit ready(id); }, Qt::QueuedConnection);
            return {State::ready, *memory_.picture(key)};
        }
    }
    ThumbnailJob job = jobFor(record, key);
    wanted_.insert(record.id, Request{key, job.cancelled});
    start(std::move(job));
    return {State::pending, {}};
}

void ThumbnailCache::prepare(const CaptureRecord &record)
{
    // One already made comes along.
    if (memory_.hasOpenedBase(record.id) || memory_.keepAsOpened(record.id))
        return;
    start(jobFor(record, QString()));
}

void ThumbnailCache::keepOnly(const QSet<QUuid> &ids)
{
    for (auto request = wanted_.begin(); request != wanted_.end();) {
        if (ids.contains(request.key())) {
            ++request;
            continue;
        }
        request->cancelled->store(true);
        request = wanted_.erase(request);
    }
}

void ThumbnailCache::waitForIdle()
{
    // Outcomes come back through the event loop, so drain both until every request has
    // come back.
    do {
        pool_.waitForDone();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    } while (inFlight_ > 0);
}

ThumbnailJob ThumbnailCache::jobFor(const CaptureRecord &record, const QString &key) const
{
    return ThumbnailJob{record.id,
                        key,
                        store_.originalPath(record.id),
                        store_.recordPath(record.id),
                        record.savedImagePath,
                        record.marks,
                        record.crop,
                        box_,
                        disk_,
                        std::make_shared<std::atomic_bool>(false)};
}

void ThumbnailCache::deliver(ThumbnailOutcome outcome)
{
    QMetaObject::invokeMethod(
        this, [this, outcome = std::move(outcome)]() mutable { finish(std::move(outcome)); }, Qt::QueuedConnection);
}

void ThumbnailCache::start(ThumbnailJob job)
{
    ++inFlight_;
    // Jobs capture `this`: the destructor waits for the pool, and deliver() posts to this
    // object, so nothing runs or arrives after it is gone. The newest request runs first:
    // while the grid scrolls, the cards now in view are made before those scrolled past.
    pool_.start([this, job = std::move(job)] { deliver(job.run()); }, ++priority_);
}

void ThumbnailCache::finish(ThumbnailOutcome outcome)
{
    --inFlight_;
    // A base is worth keeping whatever became of the request, unless the record is gone.
    const QUuid id = outcome.job.id;
    if (!outcome.base.isNull() && store_.indexOf(id))
        memory_.keepBase(id, std::move(outcome.base), outcome.job.baseOnly());
    // Only the newest request of a record counts; an older one finishing late is dropped.
    const auto request = wanted_.constFind(id);
    if (outcome.dropped || outcome.job.baseOnly() || request == wanted_.cend() || request->key != outcome.job.key)
        return;
    wanted_.erase(request);
    if (outcome.image.isNull())
        memory_.markFailed(outcome.job.key);
    else
        memory_.keep(outcome.job.key, std::move(outcome.image));
    emit ready(id);
}

void ThumbnailCache::forget(const QUuid &id)
{
    if (const auto request = wanted_.constFind(id); request != wanted_.cend()) {
        request->cancelled->store(true);
        wanted_.erase(request);
    }
    memory_.forget(id, ThumbnailDiskCache::prefixOf(id));
    pool_.start([disk = disk_, id] { disk.removeEntriesOf(id); });
}

void ThumbnailCache::tidy(qint64 budget)
{
    QSet<QString> ids;
    for (const CaptureRecord &record : store_.records())
        ids.insert(record.idText());
    pool_.start([disk = disk_, ids = std::move(ids), budget] { disk.tidy(ids, budget); });
}

} // namespace tessaloom
