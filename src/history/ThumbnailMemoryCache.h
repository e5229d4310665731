// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/ThumbnailBase.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QString>
#include <QUuid>

namespace tessaloom {

// The history's pictures kept decoded, within a memory budget: the finished pictures by
// key, the keys whose making failed, and the records' originals at card scale
// (ThumbnailBase). Bases of records opened for editing are kept apart from those that
// came along with a picture, so that scrolling through other cards never pushes them out.
//
// Owned by ThumbnailCache and used only on the GUI thread.
class ThumbnailMemoryCache {
public:
    // Pictures carry `ratio` as their device pixel ratio.
    explicit ThumbnailMemoryCache(qreal ratio);

    // The finished picture of `key`, if it is kept.
    const QImage *picture(const QString &key) const { return pictures_.object(key); }
    void keep(const QString &key, QImage image);
    bool failed(const QString &key) const { return failed_.contains(key); }
    void markFailed(const QString &key) { failed_.insert(key, true); }

    // The record's base, of an opened record first.
    const ThumbnailBase *base(const QUuid &id) const;
    bool hasOpenedBase(const QUuid &id) const { return openedBases_.contains(id); }
    // Moves a base that came along with a picture to those of opened records; false
    // when there is none.
    bool keepAsOpened(const QUuid &id);
    // Keeps a base among those of opened records when it was made for opening or the
    // record's base is kept there already, else among the others.
    void keepBase(const QUuid &id, ThumbnailBase base, bool madeForOpening);

    // A record left the store: its pictures, failures and bases go.
    void forget(const QUuid &id, const QString &keyPrefix);

private:
    qreal ratio_;
    QCache<QString, QImage> pictures_;
    QHash<QString, bool> failed_;
    QCache<QUuid, ThumbnailBase> openedBases_;
    QCache<QUuid, ThumbnailBase> otherBases_;
};

} // namespace tessaloom
