// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/ThumbnailJob.h"

#include "annotation/Renderer.h"
#include "base/FileOps.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace tessaloom {
namespace {

// A size past this is not a file this program wrote; it is refused unread.
constexpr qint64 imageSizeLimit = 256 * 1024 * 1024;
// A base never holds more than this many times the box's pixels: a crop that enlarges
// a small part of the original past that is drawn from the original again instead.
constexpr qreal baseAreaLimit = 4;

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

} // namespace

ThumbnailOutcome ThumbnailJob::run() const
{
    ThumbnailOutcome outcome{*this, {}, {}, isCancelled()};
    if (outcome.dropped || fromDiskCache(outcome))
        return outcome;
    const Result<QByteArray> original = FileOps::readRegular(originalFile, imageSizeLimit);
    const QSize originalSize = original ? announcedSize(*original) : QSize();
    if (!originalSize.isValid())
        return outcome;
    const QSize flattened = ThumbnailBase::kept(originalSize, crop).size();
    if (fromExport(originalSize, flattened, outcome))
        return outcome;
    if (isCancelled()) {
        outcome.dropped = true;
        return outcome;
    }
    fromOriginal(*original, outcome);
    return outcome;
}

bool ThumbnailJob::fromDiskCache(ThumbnailOutcome &outcome) const
{
    if (baseOnly())
        return false;
    const std::optional<QByteArray> cached = disk.read(key);
    if (!cached)
        return false;
    std::optional<QImage> image = decode(*cached);
    if (!image || image->width() > box.width() || image->height() > box.height())
        return false;
    outcome.image = std::move(*image);
    return true;
}

bool ThumbnailJob::fromExport(QSize originalSize, QSize flattened, ThumbnailOutcome &outcome) const
{
    if (!exportPath || baseOnly())
        return false;
    const std::optional<qint64> exported = modified(*exportPath);
    const std::optional<qint64> recorded = modified(recordFile);
    if (!exported || !recorded || *exported < *recorded)
        return false;
    const Result<QByteArray> bytes = FileOps::readRegular(*exportPath, imageSizeLimit);
    if (!bytes || announcedSize(*bytes) != flattened)
        return false;
    const std::optional<QImage> image = decode(*bytes, box);
    if (!image)
        return false;
    outcome.image = fit(*image, box);
    // Without marks or crop the export is the original itself, and the picture serves
    // as the record's base.
    if (marks.empty() && flattened == originalSize)
        outcome.base = ThumbnailBase::wrap(outcome.image, originalSize);
    store(outcome.image);
    return true;
}

void ThumbnailJob::fromOriginal(const QByteArray &original, ThumbnailOutcome &outcome) const
{
    std::optional<QImage> decoded = decode(original);
    if (!decoded)
        return;
    outcome.base = scaledBase(*decoded, crop, box);
    if (baseOnly())
        return;
    if (std::optional<QImage> rendered = Renderer::image(*decoded, marks, crop)) {
        outcome.image = fit(*rendered, box);
        store(outcome.image);
    }
}

void ThumbnailJob::store(const QImage &image) const
{
    if (isCancelled())
        return;
    // The cache is disposable: a failed write only means making the picture again.
    disk.write(id, key, image);
}

} // namespace tessaloom
