// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/CaptureRecord.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QUuid>

namespace tessaloom {

class CaptureStore;

// The pictures of the history cards: each record flattened with its marks and crop and
// scaled to fit the thumbnail box, made off the GUI thread and kept in memory and on
// disk. An entry's key is the record's id plus a digest of what it looks like (marks and
// crop), so an edit makes exactly that card's picture again and a title change does not.
// The disk cache is disposable: an entry that is missing or does not decode is made again
// and overwritten, never trusted.
//
// A picture comes from the cheapest current source: the record's export when it was
// written after the record file (the store writes it after every save) and has the
// flattened size, otherwise the original rendered with its marks. Decoding, scaling and
// the disk cache run on a pool thread. Text marks need the application's font database,
// which lives on the GUI thread, so a record with text marks is decoded on the pool,
// rendered on the GUI thread, and scaled and stored on the pool again.
//
// Created by the history window on the GUI thread and used only there; results arrive as
// ready() on the GUI thread, and for each id only the newest request counts.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    enum class State { pending, ready, failed };
    struct Lookup {
        State state = State::pending;
        QImage image;
    };

    // `folder` holds the disk cache; pictures fit `box` (points) times `ratio` (device
    // pixels per point) and carry that ratio.
    ThumbnailCache(CaptureStore &store, QString folder, QSize box, qreal ratio, QObject *parent = nullptr);
    ~ThumbnailCache() override;

    // $XDG_CACHE_HOME/Tessaloom/thumbnails.
    static QString defaultFolder();

    // What the card shows now; starts the work when the picture is not made yet.
    Lookup lookup(const CaptureRecord &record);
    // Whole key of the record's current look: upper-case id, digest and box size.
    QString keyOf(const CaptureRecord &record) const;
    QString cacheFileOf(const QString &key) const { return folder_ + u'/' + key + QStringLiteral(".png"); }
    const QString &folder() const { return folder_; }
    // The picture box in device pixels.
    QSize box() const { return box_; }
    // Waits for the pool to finish its jobs (tests and shutdown).
    void waitForIdle();

signals:
    void ready(const QUuid &id);

private:
    struct Job;
    struct Outcome;
    void start(const CaptureRecord &record, const QString &key);
    void finish(const Outcome &outcome);

    CaptureStore &store_;
    QString folder_;
    QSize box_;
    qreal ratio_;
    QThreadPool pool_;
    QCache<QString, QImage> images_;
    // The newest key asked for per id, and those whose making failed.
    QHash<QUuid, QString> wanted_;
    QHash<QString, bool> failed_;
    // Requests started whose outcome has not come back yet.
    int inFlight_ = 0;
    int priority_ = 0;
};

} // namespace tessaloom

Q_DECLARE_METATYPE(tessaloom::ThumbnailCache::Lookup)
