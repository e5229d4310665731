// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryModel.h"

#include "history/ThumbnailCache.h"
#include "storage/CaptureStore.h"

namespace tessaloom {

// rows_ starts at the store's count and afterwards changes only in the handlers below, so rowCount
// reports what the views were last told.
HistoryModel::HistoryModel(CaptureStore &store, ThumbnailCache &thumbnails, QObject *parent)
    : QAbstractListModel(parent), store_(store), thumbnails_(thumbnails), rows_(int(store.records().size()))
{
    // The store has already changed when it signals, and the model reads the store
    // directly, so each begin/end pair runs back to back.
    connect(&store_, &CaptureStore::recordAdded, this, [this](const QUuid &, int index) {
        // The record is already in the store at index, and rows_ grows between begin and end as
        // the protocol requires.
        beginInsertRows({}, index, index);
        ++rows_;
        endInsertRows();
    });
    // Removal mirrors insertion: rows_ shrinks by one between begin and end.
    connect(&store_, &CaptureStore::recordRemoved, this, [this](const QUuid &, int index) {
        beginRemoveRows({}, index, index);
        --rows_;
        endRemoveRows();
    });
    connect(&store_, &CaptureStore::recordChanged, this,
            [this](const QUuid &, int index) { emit dataChanged(this->index(index), this->index(index)); });
    // Whole-list changes the per-record signals did not describe (or counts that
    // disagree) fall back to a reset.
    connect(&store_, &CaptureStore::recordsChanged, this, [this] {
        // A reset happens only when the counts differ; an equal count leaves the model as it is.
        if (rows_ != int(store_.records().size())) {
            beginResetModel();
            rows_ = int(store_.records().size());
            endResetModel();
        }
    });
    // The cache reports a finished picture by id; rowChanged turns that id into a row.
    connect(&thumbnails_, &ThumbnailCache::ready, this, &HistoryModel::rowChanged);
}

int HistoryModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : rows_; }

const CaptureRecord *HistoryModel::record(const QModelIndex &index) const
{
    // Bounds-checked against the store, not rows_, because the record is read from the store
    // directly.
    if (!index.isValid() || index.row() >= int(store_.records().size()))
        return nullptr;
    return &store_.records()[size_t(index.row())];
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    const CaptureRecord *record = this->record(index);
    if (!record)
        return {};
    switch (role) {
    // The proxy filters on DisplayRole, so search matches these titles, case-insensitively.
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return record->title;
    case idRole:
        return record->id;
    case dateRole:
        return dateText(*record);
    case thumbnailRole:
        return QVariant::fromValue(thumbnails_.lookup(*record));
    default:
        return {};
    }
}

QString HistoryModel::dateText(const CaptureRecord &record)
{
    // The word before the first space of any screenshot title, worked out once from time zero.
    static const QString prefix = CaptureStore::screenshotTitle(QDateTime::fromSecsSinceEpoch(0)).section(u' ', 0, 0);
    // Drops that word and the space after it. For a title "Word rest", the prefix "Word" has size
    // 4 and mid(5) leaves "rest".
    return CaptureStore::screenshotTitle(record.created.toDateTime().toLocalTime()).mid(prefix.size() + 1);
}

void HistoryModel::rowChanged(const QUuid &id)
{
    // Ids no longer in the store, and rows the views have not been told of yet, are ignored; only
    // the thumbnail role is reported changed.
    if (const std::optional<int> row = store_.indexOf(id); row && *row < rows_)
        emit dataChanged(index(*row), index(*row), {thumbnailRole});
}

} // namespace tessaloom
