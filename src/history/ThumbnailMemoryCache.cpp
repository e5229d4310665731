// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/ThumbnailMemoryCache.h"

namespace tessaloom {
namespace {

// Pictures kept decoded in memory, in bytes: about a thousand cards at 300 × 150.
constexpr qsizetype memoryBudget = 192 * 1024 * 1024;
// Originals kept at card scale: of records being edited, and of others.
constexpr int openedBaseCount = 8;
constexpr int otherBaseCount = 16;

} // namespace

ThumbnailMemoryCache::ThumbnailMemoryCache(qreal ratio) : ratio_(ratio)
{
    // Pictures cost their size in bytes, while bases are inserted at QCache's default cost of one,
    // so the two base limits count entries.
    pictures_.setMaxCost(memoryBudget);
    openedBases_.setMaxCost(openedBaseCount);
    otherBases_.setMaxCost(otherBaseCount);
}

void ThumbnailMemoryCache::keep(const QString &key, QImage image)
{
    image.setDevicePixelRatio(ratio_);
    const auto cost = qsizetype(image.sizeInBytes());
    // QCache owns the copy and evicts the least recently used pictures to stay within the budget.
    pictures_.insert(key, new QImage(std::move(image)), cost);
}

const ThumbnailBase *ThumbnailMemoryCache::base(const QUuid &id) const
{
    if (const ThumbnailBase *base = openedBases_.object(id))
        return base;
    return otherBases_.object(id);
}

bool ThumbnailMemoryCache::keepAsOpened(const QUuid &id)
{
    // take() hands over the base without deleting it. Inserting it may push out the least recently
    // used opened base once eight are kept.
    ThumbnailBase *base = otherBases_.take(id);
    if (!base)
        return false;
    openedBases_.insert(id, base);
    return true;
}

void ThumbnailMemoryCache::keepBase(const QUuid &id, ThumbnailBase base, bool madeForOpening)
{
    auto *kept = new ThumbnailBase(std::move(base));
    // An older base of the same id may remain among the others, but base() looks among the opened
    // ones first and finds this one.
    if (madeForOpening || openedBases_.contains(id))
        openedBases_.insert(id, kept);
    else
        otherBases_.insert(id, kept);
}

void ThumbnailMemoryCache::forget(const QUuid &id, const QString &keyPrefix)
{
    // keys() returns a copy, so removing entries inside the loop does not disturb the iteration.
    for (const QString &key : pictures_.keys()) {
        if (key.startsWith(keyPrefix))
            pictures_.remove(key);
    }
    for (auto failed = failed_.begin(); failed != failed_.end();)
        failed = failed.key().startsWith(keyPrefix) ? failed_.erase(failed) : std::next(failed);
    openedBases_.remove(id);
    otherBases_.remove(id);
}

} // namespace tessaloom
