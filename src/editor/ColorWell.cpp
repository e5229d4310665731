// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/ColorWell.h"

#include <QColorDialog>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace tessaloom {

ColorWell::ColorWell(QWidget *parent) : QToolButton(parent)
{
    // The fixed size leaves a 25 by 14 pixel swatch once paintEvent insets it by 5 pixels on each
    // side.
    setFixedSize(35, 24);
    setToolTip(tr("Color"));
    setAccessibleName(tr("Color"));
    connect(this, &QToolButton::clicked, this, &ColorWell::choose);
}

void ColorWell::setColor(const QColor &color)
{
    // Setting the colour it already has neither repaints nor changes anything.
    if (color == color_)
        return;
    color_ = color;
    update();
}

void ColorWell::choose()
{
    // The dialog returns an invalid colour when cancelled, which leaves the well as it was.
    const QColor chosen = QColorDialog::getColor(color_, this, tr("Color"), QColorDialog::ShowAlphaChannel);
    if (!chosen.isValid())
        return;
    setColor(chosen);
    // Only a choice made in the dialog emits colorChosen; setColor from outside never does.
    emit colorChosen(chosen);
}

void ColorWell::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // With icon and text cleared, the style draws only the button's frame, and the swatch goes on
    // top.
    option.icon = QIcon();
    option.text.clear();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);

    const QRect swatch = rect().adjusted(5, 5, -5, -5);
    // A checkerboard under the colour shows how transparent it is.
    const int cell = 4;
    // A 4-pixel cell is light grey when its column plus row is odd. For example, the second cell
    // of the first row (1 + 0) is grey. intersected() trims the last column, since 25 = 6 × 4 + 1.
    for (int y = swatch.top(); y <= swatch.bottom(); y += cell)
        for (int x = swatch.left(); x <= swatch.right(); x += cell)
            painter.fillRect(QRect(x, y, cell, cell).intersected(swatch),
                             ((x - swatch.left()) / cell + (y - swatch.top()) / cell) % 2 ? Qt::lightGray : Qt::white);
    painter.fillRect(swatch, color_);
    painter.setPen(palette().color(QPalette::Mid));
    // Shrinking by one pixel keeps the one-pixel outline inside the swatch on its right and bottom
    // edges.
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}

} // namespace tessaloom
