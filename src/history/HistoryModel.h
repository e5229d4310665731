// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QUuid>

namespace tessaloom {

class CaptureStore;
class ThumbnailCache;
struct CaptureRecord;

// The store's records as a list model, one row per record in the store's order. It
// follows the store's per-record signals, so an add, save, rename or delete anywhere
// touches one row, and a picture finished by the thumbnail cache repaints one card.
//
// Created by the history window on the GUI thread; the store and cache must outlive it.
class HistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        idRole = Qt::UserRole + 1,
        dateRole,
        // A ThumbnailCache::Lookup; asking starts the picture's making.
        thumbnailRole,
    };

    HistoryModel(CaptureStore &store, ThumbnailCache &thumbnails, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const CaptureRecord *record(const QModelIndex &index) const;

    // The creation time as cards show it: the medium date and short time of the
    // user's locale, as new captures' titles spell it.
    static QString dateText(const CaptureRecord &record);

private:
    void rowChanged(const QUuid &id);

    CaptureStore &store_;
    ThumbnailCache &thumbnails_;
    int rows_ = 0;
};

} // namespace tessaloom
