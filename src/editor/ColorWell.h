// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QToolButton>

namespace tessaloom {

// A swatch of the current drawing colour, opacity shown over a checkerboard; clicking it
// opens the colour dialog with an opacity channel and reports the chosen colour.
//
// Part of the editor window's toolbar; GUI thread only.
class ColorWell : public QToolButton {
    Q_OBJECT

public:
    explicit ColorWell(QWidget *parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor &color);

signals:
    void colorChosen(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void choose();

    QColor color_ = Qt::red;
};

} // namespace tessaloom
