// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/FontSizeScrubber.h"

#include "editor/EditorModel.h"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>

namespace tessaloom {

FontSizeScrubber::FontSizeScrubber(EditorModel &model, QWidget *parent) : QWidget(parent), model_(model)
{
    setFixedSize(24, 24);
    setCursor(Qt::SizeHorCursor);
    setToolTip(tr("Drag left or right to change text size"));
    setAccessibleName(tr("Drag to adjust font size"));
}

void FontSizeScrubber::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setWeight(QFont::DemiBold);
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("A"));
}

void FontSizeScrubber::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Only a left press starts a drag. Clearing initialSize_ makes each drag read the model's size
    // again at its own first movement.
    pressX_ = event->globalPosition().x();
    initialSize_.reset();
}

void FontSizeScrubber::mouseMoveEvent(QMouseEvent *event)
{
    // Moves without a recorded press, or with the left button up, are ignored, so hovering never
    // changes the size.
    if (!pressX_ || !(event->buttons() & Qt::LeftButton))
        return;
    // A press alone changes nothing; the adjustment starts with the first movement.
    if (!initialSize_) {
        model_.beginFontSizeAdjustment();
        initialSize_ = model_.style().fontSize();
    }
    // The size is measured from the press, not from the last event, at half a point per global
    // pixel. Dragging 10 pixels right from 12 asks for 17, and coming back to the press point asks
    // for 12 again.
    model_.updateFontSize(*initialSize_ + 0.5 * (event->globalPosition().x() - *pressX_));
}

void FontSizeScrubber::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // Only a drag that moved opened an adjustment, so only such a drag ends one. A plain click
    // leaves the model untouched.
    if (initialSize_)
        model_.endFontSizeAdjustment();
    pressX_.reset();
    initialSize_.reset();
}

} // namespace tessaloom
