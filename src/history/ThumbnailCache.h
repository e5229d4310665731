// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/ThumbnailDiskCache.h"
#include "history/ThumbnailMemoryCache.h"
#include "record/CaptureRecord.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <memory>

namespace tessaloom {

class CaptureStore;
struct ThumbnailJob;
struct ThumbnailOutcome;

// The pictures of the history cards: each record flattened with its marks and crop and
// scaled to fit the thumbnail box, made off the GUI thread and kept in memory and on
// disk. An entry's key is the record's id plus a digest of what it looks like (marks and
// crop), so an edit makes exactly that card's picture again and a title change does not.
// The disk cache is disposable: an entry that is missing or does not decode is made again
// and overwritten, never trusted. Entries of deleted records go with them, and the folder
// is tidied at start (entries of records no longer listed, leftovers) and held to a size.
//
// A picture comes from the cheapest current source: the record's export when it was
// written after the record file (the store writes it after every save) and has the
// flattened size, otherwise the original rendered with its marks. Decoding, scaling and
// the disk cache run on a pool thread, and so does rendering, text marks included (text
// lays out and draws into images on any thread, as the exports do).
//
// A record being edited is drawn again after each save without decoding anything: its
// original is kept at card scale (a ThumbnailBase, made when it is opened, when its
// original was decoded anyway, or from the picture of a capture without marks), and the
// new marks are drawn over that on the GUI thread within the paint that asks for them.
//
// Requests queue newest first; those of cards scrolled out of view are dropped before
// they start (keepOnly()), so a fast scroll through thousands of cards makes only the
// pictures that stay in view.
//
// Three parts do the work: ThumbnailMemoryCache keeps what is decoded, ThumbnailDiskCache
// the files, and ThumbnailJob makes one picture on a pool thread; this class decides
// what to make and when, and keeps the newest request of each record.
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

    // The disk cache's size once tidied: about a thousand cards at twice the device
    // pixel ratio.
    static constexpr qint64 diskBudget = 256 * 1024 * 1024;

    // `folder` holds the disk cache; pictures fit `box` (points) times `ratio` (device
    // pixels per point) and carry that ratio. Starts tidying the folder.
    ThumbnailCache(CaptureStore &store, QString folder, QSize box, qreal ratio, QObject *parent = nullptr);
    ~ThumbnailCache() override;

    // $XDG_CACHE_HOME/Tessaloom/thumbnails.
    static QString defaultFolder();

    // What the card shows now; starts the work when the picture is not made yet.
    Lookup lookup(const CaptureRecord &record);
    // Keeps the record's original at card scale, decoded on the pool, so that its edits
    // are drawn at once: called when the record is opened for editing.
    void prepare(const CaptureRecord &record);
    // Drops the requests of records not in `ids` (the cards in view) that have not
    // started yet; the cards ask again when they come back into view.
    void keepOnly(const QSet<QUuid> &ids);
    // Removes from the disk cache what no listed record will ask for (entries of other
    // ids, older entries of the same id, names not of this cache, writes left behind),
    // then the least recently written entries until at most `budget` bytes remain. Runs
    // on the pool.
    void tidy(qint64 budget = diskBudget);

    // Whole key of the record's current look: upper-case id, digest and box size.
    QString keyOf(const CaptureRecord &record) const;
    QString cacheFileOf(const QString &key) const { return disk_.fileOf(key); }
    const QString &folder() const { return disk_.folder(); }
    // The picture box in device pixels.
    QSize box() const { return box_; }
    // The workers; tests hold them to see what queues up.
    QThreadPool &pool() { return pool_; }
    // Waits for the pool to finish its jobs (tests and shutdown).
    void waitForIdle();

signals:
    void ready(const QUuid &id);

private:
    struct Request {
        QString key;
        std::shared_ptr<std::atomic_bool> cancelled;
    };
    ThumbnailJob jobFor(const CaptureRecord &record, const QString &key) const;
    void start(ThumbnailJob job);
    void deliver(ThumbnailOutcome outcome);
    void finish(ThumbnailOutcome outcome);
    // A record left the store: its pictures, requests and disk entries go.
    void forget(const QUuid &id);

    CaptureStore &store_;
    ThumbnailDiskCache disk_;
    QSize box_;
    ThumbnailMemoryCache memory_;
    QThreadPool pool_;
    // The newest request per id.
    QHash<QUuid, Request> wanted_;
    // Jobs started whose outcome has not come back yet.
    int inFlight_ = 0;
    int priority_ = 0;
};

} // namespace tessaloom

Q_DECLARE_METATYPE(tessaloom::ThumbnailCache::Lookup)
