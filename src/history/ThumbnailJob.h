// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/ThumbnailBase.h"
#include "history/ThumbnailDiskCache.h"
#include "record/Mark.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace tessaloom {

struct ThumbnailOutcome;

// One card picture to make, or only a record's base, with everything the work needs
// copied in: the pipeline reads no store and no cache state. The picture comes from the
// cheapest current source, tried in order:
//   1. the disk cache's entry, when it decodes and fits the box;
//   2. the record's export, when the store wrote it after the record file and it has the
//      flattened picture's size (it is then that very picture);
//   3. the original, decoded and rendered with the marks and crop.
// Made on the GUI thread by ThumbnailCache; run() runs on its pool threads, and `cancelled` is set from the GUI thread when the request is dropped.
struct ThumbnailJob {
    QUuid id;
    // Empty when the job only makes the record's base.
    QString key;
    QString originalFile;
    QString recordFile;
    std::optional<QString> exportPath;
    std::vector<Mark> marks;
    std::optional<QRectF> crop;
    // The picture box in device pixels.
    QSize box;
    ThumbnailDiskCache disk;
    std::shared_ptr<std::atomic_bool> cancelled;

    bool baseOnly() const { return key.isEmpty(); }
    bool isCancelled() const { return cancelled && cancelled->load(); }

    // Makes the picture, text marks included, and the record's base when the source
    // gives one.
    ThumbnailOutcome run() const;
    // Writes the picture to the disk cache, unless the request was dropped meanwhile.
    void store(const QImage &image) const;

private:
    bool fromDiskCache(ThumbnailOutcome &outcome) const;
    bool fromExport(QSize originalSize, QSize flattened, ThumbnailOutcome &outcome) const;
    void fromOriginal(const QByteArray &original, ThumbnailOutcome &outcome) const;
};

struct ThumbnailOutcome {
    ThumbnailJob job;
    QImage image;
    ThumbnailBase base;
    // The job was dropped before it did its work.
    bool dropped = false;
};

} // namespace tessaloom
