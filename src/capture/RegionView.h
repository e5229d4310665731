// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessaloom {

// The content of one screen's overlay during a region selection: the dimmed screen,
// the hint, the selection outline, and the mouse and keyboard handling. Created by
// RegionSelector on the GUI thread; reports once through `finished` (view coordinates
// in points, origin top-left), which the selector sets.
class RegionView : public QWidget {
public:
    // `backdrop` is the screen as it was before the overlay appeared; the view dims
    // it, so the overlay looks see-through even where no compositing manager runs.
    explicit RegionView(QImage backdrop, QWidget *parent = nullptr);

    std::function<void(std::optional<QRectF>)> finished;

    const std::optional<QPointF> &start() const { return start_; }
    const std::optional<QPointF> &current() const { return current_; }

    // The hint shown on every screen.
    static QString hintText();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointF clamped(QPointF point) const;
    std::optional<QRectF> selection() const;

    QImage backdrop_;
    std::optional<QPointF> start_;
    std::optional<QPointF> current_;
};

} // namespace tessaloom
