// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStyledItemDelegate>

namespace tessaloom {

// Paints one history card per row and turns clicks on its parts into requests: the
// thumbnail and "Open" open the record, "…" asks for the card's menu. Only cards in
// view are ever painted, so a history of thousands costs what one screen of cards does.
//
// Owned by the history window's list view; GUI thread only.
class CardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Sizes in device-independent pixels.
    static constexpr int gap = 18;
    static constexpr int minimumCardWidth = 230;
    static constexpr int padding = 12;
    static constexpr int spacing = 8;
    static constexpr int thumbnailHeight = 150;
    static constexpr int buttonHeight = 28;
    // The largest thumbnail in points; pictures are made this size times the device
    // pixel ratio, whatever the card's width, so resizing never makes them again.
    static constexpr QSize thumbnailBox{300, thumbnailHeight};

    struct Parts {
        QRect card, thumbnail, title, date, open, more;
    };

    explicit CardDelegate(QObject *parent = nullptr);

    void setCardWidth(int width) { cardWidth_ = width; }
    int cardWidth() const { return cardWidth_; }
    int cardHeight(const QFont &font) const;
    // Where each part of the card lies for a cell (the card plus half a gap around it).
    Parts parts(const QRect &cell, const QFont &font) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // Our own stand-ins for the "photo with exclamation badge" and "viewfinder" symbols.
    static void drawWarning(QPainter &painter, const QRectF &area, const QPalette &palette);
    static void drawViewfinder(QPainter &painter, const QRectF &area, const QColor &color);

signals:
    void openRequested(const QModelIndex &index);
    void menuRequested(const QModelIndex &index, const QPoint &globalPosition);

private:
    int cardWidth_ = minimumCardWidth;
};

} // namespace tessaloom
