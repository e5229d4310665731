// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/ThumbnailCache.h"

#include "annotation/AnnotationGeometry.h"
#include "annotation/AnnotationLimits.h"
#include "annotation/Renderer.h"
#include "base/AtomicFile.h"
#include "base/FileOps.h"
#include "record/RecordFile.h"
#include "storage/CaptureStore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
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
    if (image.width() <= box.width() && image.height() <= box.height())
        return image;
    return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

bool hasText(const std::vector<Mark> &marks)
{
    return std::ranges::any_of(marks, [](const Mark &mark) { return mark.kind == MarkKind::text; });
}

std::optional<qint64> modified(const QString &path)
{
    const Result<FileOps::Status> status = FileOps::status(QFile::encodeName(path));
    if (!status || status->kind != FileOps::Kind::file)
        return std::nullopt;
    return status->modifiedNs;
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
};

struct ThumbnailCache::Outcome {
    QUuid id;
    QString key;
    QImage image;
};

ThumbnailCache::ThumbnailCache(CaptureStore &store, QString folder, QSize box, qreal ratio, QObject *parent)
    : QObject(parent), store_(store), folder_(std::move(folder)), box_((QSizeF(box) * ratio).toSize()), ratio_(ratio)
{
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    images_.setMaxCost(memoryBudget);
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
    if (wanted_.value(record.id) != key) {
        wanted_.insert(record.id, key);
        start(record, key);
    }
    return {State::pending, {}};
}

void ThumbnailCache::waitForIdle()
{
    // A GUI-thread render step queues a further pool job, so drain both until every
    // request has come back.
    while (inFlight_ > 0) {
        pool_.waitForDone();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

void ThumbnailCache::start(const CaptureRecord &record, const QString &key)
{
    Job job{record.id,
            key,
            cacheFileOf(key),
            folder_,
            store_.root() + u'/' + record.idText(),
            record.savedImagePath,
            record.marks,
            record.crop,
            box_};
    // A record loaded from a folder of lower-case spelling keeps living there.
    if (FileOps::kindOf(job.recordFolder).value_or(FileOps::Kind::missing) != FileOps::Kind::directory)
        job.recordFolder = store_.root() + u'/' + record.idText().toLower();

    QPointer<ThumbnailCache> self(this);
    auto deliver = [self](Outcome outcome) {
        QMetaObject::invokeMethod(
            self,
            [self, outcome = std::move(outcome)] {
                if (self)
                    self->finish(outcome);
            },
            Qt::QueuedConnection);
    };
    auto store = [](const Job &job, const QImage &image) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!QImageWriter(&buffer, "png").write(image))
            return;
        if (!FileOps::makeFolders(job.cacheFolder))
            return;
        // The cache is disposable: a failed write only means making the picture again.
        if (!AtomicFile::write(job.cacheFile, buffer.data()))
            return;
        // Older pictures of this record are stale now.
        const QString prefix = job.id.toString(QUuid::WithoutBraces).toUpper() + u'-';
        const QStringList old = QDir(job.cacheFolder).entryList({prefix + u'*'}, QDir::Files);
        for (const QString &name : old) {
            if (job.cacheFolder + u'/' + name != job.cacheFile)
                QFile::remove(job.cacheFolder + u'/' + name);
        }
    };

    auto task = [job = std::move(job), deliver, store, self] {
        Outcome outcome{job.id, job.key, {}};
        // 1. A cache entry, when it decodes and fits the box.
        if (const Result<QByteArray> cached = FileOps::readRegular(job.cacheFile, cacheEntryLimit); cached) {
            if (std::optional<QImage> image = decode(*cached);
                image && image->width() <= job.box.width() && image->height() <= job.box.height()) {
                outcome.image = std::move(*image);
                deliver(std::move(outcome));
                return;
            }
        }
        const QString originalPath = job.recordFolder + QStringLiteral("/original.png");
        const Result<QByteArray> original = FileOps::readRegular(originalPath, imageSizeLimit);
        if (!original) {
            deliver(std::move(outcome));
            return;
        }
        const QSize originalSize = announcedSize(*original);
        if (!originalSize.isValid()) {
            deliver(std::move(outcome));
            return;
        }
        QSize flattened = originalSize;
        if (job.crop) {
            const QRect bounds = AnnotationGeometry::pixelBounds(*job.crop, originalSize);
            if (bounds.width() >= AnnotationLimits::minimumCropSide
                && bounds.height() >= AnnotationLimits::minimumCropSide)
                flattened = bounds.size();
        }
        // 2. The export, when the store wrote it after the record file and it has the
        // flattened picture's size: it is then that very picture.
        if (job.exportPath) {
            const std::optional<qint64> exported = modified(*job.exportPath);
            const std::optional<qint64> recorded = modified(job.recordFolder + QStringLiteral("/record.json"));
            if (exported && recorded && *exported >= *recorded) {
                if (const Result<QByteArray> bytes = FileOps::readRegular(*job.exportPath, imageSizeLimit);
                    bytes && announcedSize(*bytes) == flattened) {
                    if (std::optional<QImage> image = decode(*bytes, job.box)) {
                        outcome.image = fit(*image, job.box);
                        store(job, outcome.image);
                        deliver(std::move(outcome));
                        return;
                    }
                }
            }
        }
        // 3. The original rendered with its marks.
        std::optional<QImage> decoded = decode(*original);
        if (!decoded) {
            deliver(std::move(outcome));
            return;
        }
        if (!hasText(job.marks)) {
            if (std::optional<QImage> rendered = Renderer::image(*decoded, job.marks, job.crop)) {
                outcome.image = fit(*rendered, job.box);
                store(job, outcome.image);
            }
            deliver(std::move(outcome));
            return;
        }
        // Text needs the GUI thread's font database: render there, then scale and
        // store here again.
        QMetaObject::invokeMethod(
            self,
            [self, job, image = std::move(*decoded), deliver, store] {
                if (!self)
                    return;
                std::optional<QImage> rendered = Renderer::image(image, job.marks, job.crop);
                if (!rendered) {
                    self->finish(Outcome{job.id, job.key, {}});
                    return;
                }
                self->pool_.start(
                    [job, rendered = std::move(*rendered), deliver, store] {
                        Outcome outcome{job.id, job.key, fit(rendered, job.box)};
                        store(job, outcome.image);
                        deliver(std::move(outcome));
                    },
                    ++self->priority_);
            },
            Qt::QueuedConnection);
    };
    ++inFlight_;
    // The newest request runs first: while the grid scrolls, the cards now in view are
    // made before those scrolled past.
    pool_.start(std::move(task), ++priority_);
}

void ThumbnailCache::finish(const Outcome &outcome)
{
    --inFlight_;
    // Only the newest request of a record counts; an older one finishing late is dropped.
    if (wanted_.value(outcome.id) != outcome.key)
        return;
    wanted_.remove(outcome.id);
    if (outcome.image.isNull())
        failed_.insert(outcome.key, true);
    else {
        auto *image = new QImage(outcome.image);
        image->setDevicePixelRatio(ratio_);
        images_.insert(outcome.key, image, qsizetype(image->sizeInBytes()));
    }
    emit ready(outcome.id);
}

} // namespace tessaloom
