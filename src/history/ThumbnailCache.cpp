// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/ThumbnailCache.h"

#include "annotation/Renderer.h"
#include "base/AtomicFile.h"
#include "base/FileOps.h"
#include "record/RecordFile.h"
#include "storage/CaptureStore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace tessaloom {
namespace {

// Sizes past these are not a file this program wrote; they are refused unread.
constexpr qint64 imageSizeLimit = 256 * 1024 * 1024;
constexpr qint64 cacheEntryLimit = 16 * 1024 * 1024;
// Pictures kept decoded in memory, in bytes: about a thousand cards at 300 × 150.
constexpr qsizetype memoryBudget = 192 * 1024 * 1024;
// Originals kept at card scale: of records being edited, and of others.
constexpr int openedBaseCount = 8;
constexpr int otherBaseCount = 16;
// A base never holds more than this many times the box's pixels: a crop that enlarges
// a small part of the original past that is drawn from the original again instead.
constexpr qreal baseAreaLimit = 4;
// A hidden file this old is a write that a killed process left behind, not one under way.
constexpr qint64 leftoverAgeSeconds = 3600;

std::optional<QImage> decode(const QByteArray &bytes, std::optional<QSize> fitInto = std::nullopt)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    if (fitInto) {
        const QSize size = reader.size();
        if (!size.isValid())
            return std::nullopt;
        if (size.width() > fitInto->width() || size.height() > fitInto->height())
            reader.setScaledSize(size.scaled(*fitInto, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

// The size a PNG's header announces, without decoding it.
QSize announcedSize(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    return QImageReader(&buffer, "png").size();
}

QImage fit(const QImage &image, QSize box)
{
    const QSize size = ThumbnailBase::fitted(image.size(), box);
    if (size == image.size())
        return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<qint64> modified(const QString &path)
{
    const Result<FileOps::Status> status = FileOps::status(QFile::encodeName(path));
    if (!status || status->kind != FileOps::Kind::file)
        return std::nullopt;
    return status->modifiedNs;
}

// The base kept from a decoded original: at the scale of the record's picture, unless
// that would hold too many pixels.
ThumbnailBase scaledBase(const QImage &original, const std::optional<QRectF> &crop, QSize box)
{
    QSize size = ThumbnailBase::wholeSize(original.size(), crop, box);
    const qreal area = qreal(size.width()) * size.height();
    const qreal limit = baseAreaLimit * box.width() * box.height();
    if (area > limit)
        size = (QSizeF(size) * std::sqrt(limit / area)).toSize();
    return ThumbnailBase::make(original, size);
}

QString idPrefix(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper() + u'-'; }

void removeEntriesOf(const QString &folder, const QString &prefix, const QString &except = {})
{
    const QStringList names = QDir(folder).entryList({prefix + u'*'}, QDir::Files | QDir::System);
    for (const QString &name : names) {
        if (name != except)
            QFile::remove(folder + u'/' + name);
    }
}

} // namespace

struct ThumbnailCache::Job {
    QUuid id;
    QString key;
    QString cacheFile;
    QString cacheFolder;
    QString recordFolder;
    std::optional<QString> exportPath;
    std::vector<Mark> marks;
    std::optional<QRectF> crop;
    QSize box;
    std::shared_ptr<std::atomic_bool> cancelled;

    bool isCancelled() const { return cancelled && cancelled->load(); }
    // Writes the picture to the disk cache and drops the record's older entries.
    void store(const QImage &image) const
    {
        if (isCancelled())
            return;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!QImageWriter(&buffer, "png").write(image))
            return;
        // The cache is disposable: a failed write only means making the picture again.
        if (!FileOps::makeFolders(cacheFolder) || !AtomicFile::write(cacheFile, buffer.data()))
            return;
        removeEntriesOf(cacheFolder, idPrefix(id), cacheFile.section(u'/', -1));
    }
};

struct ThumbnailCache::Outcome {
    // Its key is empty when the job only makes a base.
    Job job;
    QImage image;
    ThumbnailBase base;
    // The job was dropped before it did its work.
    bool dropped = false;
};

ThumbnailCache::ThumbnailCache(CaptureStore &store, QString folder, QSize box, qreal ratio, QObject *parent)
    : QObject(parent), store_(store), folder_(std::move(folder)), box_((QSizeF(box) * ratio).toSize()), ratio_(ratio)
{
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    images_.setMaxCost(memoryBudget);
    openedBases_.setMaxCost(openedBaseCount);
    otherBases_.setMaxCost(otherBaseCount);
    connect(&store_, &CaptureStore::recordRemoved, this, &ThumbnailCache::forget);
    tidy();
}

ThumbnailCache::~ThumbnailCache()
{
    pool_.clear();
    pool_.waitForDone();
}

QString ThumbnailCache::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
           + QStringLiteral("/Tessaloom/thumbnails");
}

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
    if (const QImage *image = images_.object(key))
        return {State::ready, *image};
    if (failed_.contains(key))
        return {State::failed, {}};
    const auto request = wanted_.constFind(record.id);
    if (request != wanted_.cend() && request->key == key)
        return {State::pending, {}};
    // An older look of this record is not wanted any more.
    if (request != wanted_.cend()) {
        request->cancelled->store(true);
        wanted_.erase(request);
    }
    if (const ThumbnailBase *base = baseOf(record.id)) {
        // A few milliseconds at card scale: drawn now, so the card shows the edit in the
        // very paint that asks for it.
        if (std::optional<QImage> image = base->flatten(record.marks, record.crop, box_)) {
            Job job = jobFor(record, key);
            pool_.start([job, image = *image] { job.store(image); });
            keep(key, std::move(*image));
            // Announced like any new picture, for views other than the one painting now.
            QMetaObject::invokeMethod(
                this, [this, id = record.id] { emit ready(id); }, Qt::QueuedConnection);
            return {State::ready, *images_.object(key)};
        }
    }
    Job job = jobFor(record, key);
    wanted_.insert(record.id, Request{key, job.cancelled});
    start(std::move(job));
    return {State::pending, {}};
}

void ThumbnailCache::prepare(const CaptureRecord &record)
{
    if (openedBases_.contains(record.id))
        return;
    // One already made comes along.
    if (ThumbnailBase *base = otherBases_.take(record.id)) {
        openedBases_.insert(record.id, base);
        return;
    }
    Job job = jobFor(record, QString());
    start(std::move(job), true);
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

ThumbnailCache::Job ThumbnailCache::jobFor(const CaptureRecord &record, const QString &key) const
{
    Job job{record.id,
            key,
            cacheFileOf(key),
            folder_,
            store_.root() + u'/' + record.idText(),
            record.savedImagePath,
            record.marks,
            record.crop,
            box_,
            std::make_shared<std::atomic_bool>(false)};
    // A record loaded from a folder of lower-case spelling keeps living there.
    if (FileOps::kindOf(job.recordFolder).value_or(FileOps::Kind::missing) != FileOps::Kind::directory)
        job.recordFolder = store_.root() + u'/' + record.idText().toLower();
    return job;
}

void ThumbnailCache::deliver(Outcome outcome)
{
    QMetaObject::invokeMethod(
        this, [this, outcome = std::move(outcome)]() mutable { finish(std::move(outcome)); }, Qt::QueuedConnection);
}

void ThumbnailCache::start(Job job, bool baseOnly)
{
    // Jobs capture `this`: the destructor waits for the pool, and deliver() posts to this
    // object, so nothing runs or arrives after it is gone.
    auto task = [this, job = std::move(job), baseOnly] {
        Outcome outcome{job, {}, {}, job.isCancelled()};
        if (outcome.dropped)
            return deliver(std::move(outcome));
        // 1. A cache entry, when it decodes and fits the box.
        if (!baseOnly) {
            if (const Result<QByteArray> cached = FileOps::readRegular(job.cacheFile, cacheEntryLimit); cached) {
                if (std::optional<QImage> image = decode(*cached);
                    image && image->width() <= job.box.width() && image->height() <= job.box.height()) {
                    outcome.image = std::move(*image);
                    return deliver(std::move(outcome));
                }
            }
        }
        const QString originalPath = job.recordFolder + QStringLiteral("/original.png");
        const Result<QByteArray> original = FileOps::readRegular(originalPath, imageSizeLimit);
        const QSize originalSize = original ? announcedSize(*original) : QSize();
        if (!originalSize.isValid())
            return deliver(std::move(outcome));
        const QSize flattened = ThumbnailBase::kept(originalSize, job.crop).size();
        // 2. The export, when the store wrote it after the record file and it has the
        // flattened picture's size: it is then that very picture. Without marks or crop
        // it is the original itself, and the picture serves as the record's base.
        if (job.exportPath && !baseOnly) {
            const std::optional<qint64> exported = modified(*job.exportPath);
            const std::optional<qint64> recorded = modified(job.recordFolder + QStringLiteral("/record.json"));
            if (exported && recorded && *exported >= *recorded) {
                if (const Result<QByteArray> bytes = FileOps::readRegular(*job.exportPath, imageSizeLimit);
                    bytes && announcedSize(*bytes) == flattened) {
                    if (std::optional<QImage> image = decode(*bytes, job.box)) {
                        outcome.image = fit(*image, job.box);
                        if (job.marks.empty() && flattened == originalSize)
                            outcome.base = ThumbnailBase::wrap(outcome.image, originalSize);
                        job.store(outcome.image);
                        return deliver(std::move(outcome));
                    }
                }
            }
        }
        // 3. The original rendered with its marks.
        if (job.isCancelled()) {
            outcome.dropped = true;
            return deliver(std::move(outcome));
        }
        std::optional<QImage> decoded = decode(*original);
        if (!decoded)
            return deliver(std::move(outcome));
        outcome.base = scaledBase(*decoded, job.crop, job.box);
        if (baseOnly)
            return deliver(std::move(outcome));
        if (std::optional<QImage> rendered = Renderer::image(*decoded, job.marks, job.crop)) {
            outcome.image = fit(*rendered, job.box);
            job.store(outcome.image);
        }
        deliver(std::move(outcome));
    };
    ++inFlight_;
    // The newest request runs first: while the grid scrolls, the cards now in view are
    // made before those scrolled past.
    pool_.start(std::move(task), ++priority_);
}

void ThumbnailCache::finish(Outcome outcome)
{
    --inFlight_;
    // A base is worth keeping whatever became of the request, unless the record is gone.
    const QUuid id = outcome.job.id;
    if (!outcome.base.isNull() && store_.indexOf(id)) {
        auto *base = new ThumbnailBase(std::move(outcome.base));
        if (outcome.job.key.isEmpty() || openedBases_.contains(id))
            openedBases_.insert(id, base);
        else
            otherBases_.insert(id, base);
    }
    // Only the newest request of a record counts; an older one finishing late is dropped.
    const auto request = wanted_.constFind(id);
    if (outcome.dropped || outcome.job.key.isEmpty() || request == wanted_.cend() || request->key != outcome.job.key)
        return;
    wanted_.erase(request);
    if (outcome.image.isNull())
        failed_.insert(outcome.job.key, true);
    else
        keep(outcome.job.key, std::move(outcome.image));
    emit ready(id);
}

void ThumbnailCache::keep(const QString &key, QImage image)
{
    image.setDevicePixelRatio(ratio_);
    const auto cost = qsizetype(image.sizeInBytes());
    images_.insert(key, new QImage(std::move(image)), cost);
}

const ThumbnailBase *ThumbnailCache::baseOf(const QUuid &id) const
{
    if (const ThumbnailBase *base = openedBases_.object(id))
        return base;
    return otherBases_.object(id);
}

void ThumbnailCache::forget(const QUuid &id)
{
    const QString prefix = idPrefix(id);
    if (const auto request = wanted_.constFind(id); request != wanted_.cend()) {
        request->cancelled->store(true);
        wanted_.erase(request);
    }
    for (const QString &key : images_.keys()) {
        if (key.startsWith(prefix))
            images_.remove(key);
    }
    for (auto failed = failed_.begin(); failed != failed_.end();)
        failed = failed.key().startsWith(prefix) ? failed_.erase(failed) : std::next(failed);
    openedBases_.remove(id);
    otherBases_.remove(id);
    pool_.start([folder = folder_, prefix] { removeEntriesOf(folder, prefix); });
}

void ThumbnailCache::tidy(qint64 budget)
{
    QSet<QString> ids;
    for (const CaptureRecord &record : store_.records())
        ids.insert(record.idText());
    pool_.start([folder = folder_, ids = std::move(ids), budget] {
        static const QRegularExpression entryName(QStringLiteral(
            "^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})-[0-9a-f]{24}-\\d+x\\d+\\.png$"));
        const QDateTime leftoverBefore = QDateTime::currentDateTimeUtc().addSecs(-leftoverAgeSeconds);
        // Newest first, so the first entry met of an id is the one to keep.
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Time);
        QSet<QString> seen;
        QFileInfoList kept;
        for (const QFileInfo &entry : entries) {
            const QString name = entry.fileName();
            const QRegularExpressionMatch match = entryName.match(name);
            bool keep = match.hasMatch() && ids.contains(match.captured(1)) && !seen.contains(match.captured(1));
            if (keep)
                seen.insert(match.captured(1));
            // A hidden name may be a write under way; only an old one is left behind.
            if (!match.hasMatch() && name.startsWith(u'.') && entry.lastModified() > leftoverBefore)
                keep = true;
            if (keep && !entry.isSymLink())
                kept.push_back(entry);
            else
                QFile::remove(entry.filePath());
        }
        qint64 total = 0;
        for (const QFileInfo &entry : kept)
            total += entry.size();
        while (total > budget && !kept.isEmpty()) {
            total -= kept.back().size();
            QFile::remove(kept.back().filePath());
            kept.pop_back();
        }
    });
}

} // namespace tessaloom
