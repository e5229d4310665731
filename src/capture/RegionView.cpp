// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/RegionView.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tessaloom {

namespace {
// A selection must be at least this many points wide and tall; anything thinner (a
// click, a slip of the hand) cancels.
constexpr double minimumSide = 2;
} // namespace

RegionView::RegionView(QImage backdrop, QWidget *parent) : QWidget(parent), backdrop_(std::move(backdrop))
{
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QString RegionView::hintText() { return QStringLiteral("Drag to capture a region \u2022 Esc to cancel"); }

void RegionView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!backdrop_.isNull())
        painter.drawImage(rect(), backdrop_);
    else
        painter.fillRect(rect(), Qt::black);
    painter.fillRect(rect(), QColor(0, 0, 0, int(std::lround(0.3 * 255))));

    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text's box sits with its lower edge 60 points below the top.
    const QFontMetricsF metrics(font);
    painter.drawText(QPointF(30, 60 - metrics.descent()), hintText());

    if (const auto selected = selection()) {
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(*selected);
    }
}

QPointF RegionView::clamped(QPointF point) const
{
    const auto clamp = [](double value, double bound) { return std::isnan(value) ? 0 : std::clamp(value, 0.0, bound); };
    return QPointF(clamp(point.x(), width()), clamp(point.y(), height()));
}

std::optional<QRectF> RegionView::selection() const
{
    if (!start_ || !current_)
        return std::nullopt;
    return QRectF(QPointF(std::min(start_->x(), current_->x()), std::min(start_->y(), current_->y())),
                  QPointF(std::max(start_->x(), current_->x()), std::max(start_->y(), current_->y())));
}

void RegionView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The screen in use takes the keyboard, so Escape works where the user is.
    window()->activateWindow();
    setFocus(Qt::MouseFocusReason);
    grabKeyboard();
    start_ = clamped(event->position());
    current_ = start_;
}

void RegionView::mouseMoveEvent(QMouseEvent *event)
{
    if (!start_)
        return;
    current_ = clamped(event->position());
    update();
}

void RegionView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !start_ || !finished)
        return;
    // Motion events may be merged, so the release point is the last word on where
    // the drag ended.
    current_ = clamped(event->position());
    const auto selected = selection();
    if (selected && selected->width() >= minimumSide && selected->height() >= minimumSide)
        finished(selected);
    else
        finished(std::nullopt);
}

void RegionView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && finished)
        finished(std::nullopt);
    // Every other key is swallowed without a sound.
    event->accept();
}

} // namespace tessaloom
