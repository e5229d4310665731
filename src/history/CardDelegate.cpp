// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/CardDelegate.h"

#include "history/HistoryModel.h"
#include "history/ThumbnailCache.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

namespace tessaloom {
namespace {

// Titles are the base font made bold; the same font is measured in cardHeight and parts and used
// in paint, so heights agree.
QFont titleFont(const QFont &base)
{
    QFont font = base;
    font.setBold(true);
    return font;
}

// Captions are 85% of the base point size, e.g. 10 pt gives 8.5 pt.
QFont captionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

// Paints a push button that is not a widget, with the current style, inside a cell of the view.
void drawButton(QPainter &painter, const QWidget *widget, const QRect &rect, const QString &text,
                const QStyleOptionViewItem &item)
{
    QStyleOptionButton button;
    button.initFrom(widget);
    button.rect = rect;
    button.text = text;
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    // Hover is shown only when the cell is hovered and the cursor also lies inside this button, so
    // the two buttons light up separately.
    if (item.state & QStyle::State_MouseOver && rect.contains(widget->mapFromGlobal(QCursor::pos())))
        button.state |= QStyle::State_MouseOver;
    widget->style()->drawControl(QStyle::CE_PushButton, &button, &painter, widget);
}

} // namespace

CardDelegate::CardDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

// Stacks padding, thumbnail, title, caption and button rows with spacing between them. With a
// title line of 17 and a caption line of 15: 12+150+8+17+8+15+8+28+12 = 258.
int CardDelegate::cardHeight(const QFont &font) const
{
    return padding + thumbnailHeight + spacing + QFontMetrics(titleFont(font)).height() + spacing
           + QFontMetrics(captionFont(font)).height() + spacing + buttonHeight + padding;
}

// Depends only on cardWidth_ and the font, not on the cell's width, so the window must set the
// card width and the grid size together.
CardDelegate::Parts CardDelegate::parts(const QRect &cell, const QFont &font) const
{
    Parts parts;
    // The card sits half a gap in from the cell's top-left. With the cell at (0,0) the card starts
    // at (9,9) and its inner area at (21,21).
    parts.card = QRect(cell.topLeft() + QPoint(gap / 2, gap / 2), QSize(cardWidth_, cardHeight(font)));
    const QRect inner = parts.card.adjusted(padding, padding, -padding, -padding);
    parts.thumbnail = QRect(inner.topLeft(), QSize(inner.width(), thumbnailHeight));
    // Each row starts one past the previous row's bottom plus spacing: a thumbnail from y 21 to
    // 170 puts the title at y 179.
    int y = parts.thumbnail.bottom() + 1 + spacing;
    parts.title = QRect(inner.left(), y, inner.width(), QFontMetrics(titleFont(font)).height());
    y = parts.title.bottom() + 1 + spacing;
    parts.date = QRect(inner.left(), y, inner.width(), QFontMetrics(captionFont(font)).height());
    y = parts.date.bottom() + 1 + spacing;
    // The "Open" button is its text's advance in the base font plus 32 pixels of side room; paint
    // draws it in that same font.
    const int openWidth = QFontMetrics(font).horizontalAdvance(QStringLiteral("Open")) + 32;
    parts.open = QRect(inner.left(), y, openWidth, buttonHeight);
    // "…" sits to the right of "Open", a spacing apart, and is 36 wide (button height plus 8).
    parts.more = QRect(parts.open.right() + 1 + spacing, y, buttonHeight + 8, buttonHeight);
    return parts;
}

QSize CardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Matches the cell that parts assumes: the card plus half a gap on each side.
    return QSize(cardWidth_ + gap, cardHeight(option.font) + gap);
}

void CardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // paint and editorEvent compute the parts from the same option rect and font, so clicks land
    // on what was drawn.
    const Parts parts = this->parts(option.rect, option.font);
    const QPalette &palette = option.palette;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    QPainterPath card;
    // Inset by half a pixel so the 1-pixel antialiased outline falls on whole pixels.
    card.addRoundedRect(QRectF(parts.card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter->fillPath(card, palette.color(QPalette::Base));
    const bool selected = option.state & QStyle::State_Selected;
    // A selected card gets a 2-pixel outline in the highlight colour; other cards get 1 pixel in
    // the Mid colour.
    painter->setPen(
        QPen(selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Mid), selected ? 2 : 1));
    painter->drawPath(card);

    QPainterPath thumbnailShape;
    thumbnailShape.addRoundedRect(QRectF(parts.thumbnail), 8, 8);
    painter->fillPath(thumbnailShape, palette.color(QPalette::AlternateBase));
    // Reading this role asks the cache for the picture. Only ready and failed draw anything, so a
    // lookup in any other state shows just the filled shape.
    const auto lookup = index.data(HistoryModel::thumbnailRole).value<ThumbnailCache::Lookup>();
    if (lookup.state == ThumbnailCache::State::ready) {
        // Never enlarged past its own size in points; shrunk to fit a narrow card.
        QSizeF size = lookup.image.deviceIndependentSize();
        // boundedTo caps the box at the image's own size, then scaled fits it, keeping the shape.
        // A 300×150 image in a 206×150 box becomes 206×103; a 100×80 image stays 100×80.
        size = size.scaled(QSizeF(parts.thumbnail.size()).boundedTo(size), Qt::KeepAspectRatio);
        const QRectF target(QPointF(parts.thumbnail.center()) - QPointF(size.width() / 2, size.height() / 2), size);
        painter->save();
        // Clipping to the rounded shape makes the picture's corners follow the thumbnail's.
        painter->setClipPath(thumbnailShape);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, lookup.image);
        painter->restore();
    } else if (lookup.state == ThumbnailCache::State::failed) {
        drawWarning(*painter, QRectF(parts.thumbnail), palette);
    }
    // A pending picture leaves the quiet background alone.

    painter->setPen(palette.color(QPalette::Text));
    // Set before eliding, because painter->fontMetrics() measures the painter's current font.
    painter->setFont(titleFont(option.font));
    // Titles come from files: drawn as plain text, elided to one line.
    const QString title = index.data(Qt::DisplayRole).toString();
    painter->drawText(parts.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      painter->fontMetrics().elidedText(title, Qt::ElideRight, parts.title.width()));
    // The date uses the placeholder colour and the smaller caption font, elided to the date row's
    // width.
    painter->setPen(palette.color(QPalette::PlaceholderText));
    painter->setFont(captionFont(option.font));
    painter->drawText(parts.date, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      painter->fontMetrics().elidedText(index.data(HistoryModel::dateRole).toString(), Qt::ElideRight,
                                                        parts.date.width()));
    // Buttons go back to the base font that parts measured "Open" in.
    painter->setFont(option.font);
    drawButton(*painter, option.widget, parts.open, QStringLiteral("Open"), option);
    drawButton(*painter, option.widget, parts.more, QStringLiteral("…"), option);
    painter->restore();
}

// Only left-button releases are handled here. Every other event type goes to the base class;
// releases of other buttons, and left releases outside the parts, are not consumed.
bool CardDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                               const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // Geometry is recomputed from option.rect, so the hit areas follow the cell the view reports.
    const Parts parts = this->parts(option.rect, option.font);
    const QPoint at = mouse->position().toPoint();
    // A click on the thumbnail opens the record, just like the button.
    if (parts.thumbnail.contains(at) || parts.open.contains(at)) {
        emit openRequested(index);
        return true;
    }
    if (parts.more.contains(at)) {
        // The menu's anchor is one pixel below the bottom-left of "…", mapped to screen
        // coordinates when a widget is known; without one the point stays in cell coordinates.
        const QPoint below = parts.more.bottomLeft() + QPoint(0, 1);
        emit menuRequested(index, option.widget ? option.widget->mapToGlobal(below) : below);
        return true;
    }
    return false;
}

// All sizes follow side, which is 40% of the area's shorter edge: a 206×150 area gives side 60 and
// a 72×54 photo frame centred in it.
void CardDelegate::drawWarning(QPainter &painter, const QRectF &area, const QPalette &palette)
{
    // A framed photo (a hill and a sun) with a round badge holding an exclamation mark.
    const qreal side = std::min(area.width(), area.height()) * 0.4;
    const QRectF photo(area.center().x() - side * 0.6, area.center().y() - side * 0.45, side * 1.2, side * 0.9);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette.color(QPalette::PlaceholderText);
    // Line widths grow with side but never drop below 1.5 pixels.
    painter.setPen(QPen(ink, std::max(1.5, side / 20)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(photo, side / 10, side / 10);
    QPainterPath hill;
    hill.moveTo(photo.left() + side * 0.1, photo.bottom() - side * 0.1);
    hill.lineTo(photo.left() + side * 0.45, photo.top() + side * 0.4);
    hill.lineTo(photo.left() + side * 0.8, photo.bottom() - side * 0.1);
    painter.drawPath(hill);
    painter.drawEllipse(QPointF(photo.right() - side * 0.3, photo.top() + side * 0.28), side * 0.09, side * 0.09);
    // The badge is half a side across and centred on the photo frame's bottom-right corner, so it
    // overlaps the frame.
    const QRectF badge(photo.right() - side * 0.25, photo.bottom() - side * 0.25, side * 0.5, side * 0.5);
    painter.setPen(Qt::NoPen);
    // A fixed orange fill that does not follow the palette, under a white mark.
    painter.setBrush(QColor(0xE0, 0x8A, 0x00));
    painter.drawEllipse(badge);
    painter.setPen(QPen(Qt::white, std::max(1.5, side / 14), Qt::SolidLine, Qt::RoundCap));
    const qreal x = badge.center().x();
    // The bar runs from 22% to 58% of the badge's height and the dot sits at 78%, both on the
    // badge's centre line.
    painter.drawLine(QPointF(x, badge.top() + badge.height() * 0.22), QPointF(x, badge.top() + badge.height() * 0.58));
    painter.drawPoint(QPointF(x, badge.top() + badge.height() * 0.78));
    painter.restore();
}

void CardDelegate::drawViewfinder(QPainter &painter, const QRectF &area, const QColor &color)
{
    // Four corner brackets around a small centre mark.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Draws in the largest square centred in the area, so a wide area still gets square brackets.
    const qreal side = std::min(area.width(), area.height());
    const QRectF box(area.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    const qreal arm = side * 0.3;
    painter.setPen(QPen(color, std::max(2.0, side / 14), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF corners[] = {box.topLeft(), box.topRight(), box.bottomRight(), box.bottomLeft()};
    // Each direction points inward from its corner, so both arms of a bracket run along the box's
    // edges, 30% of the side long.
    const QPointF directions[] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (int i = 0; i < 4; ++i) {
        const QPointF c = corners[i];
        const QPointF d = directions[i];
        painter.drawPolyline(QList<QPointF>{c + QPointF(0, d.y() * arm), c, c + QPointF(d.x() * arm, 0)});
    }
    painter.drawEllipse(box.center(), side * 0.06, side * 0.06);
    painter.restore();
}

} // namespace tessaloom
