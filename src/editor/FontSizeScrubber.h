// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <optional>

namespace tessaloom {

class EditorModel;

// A small "A" that changes the font size when dragged sideways: two points of horizontal
// movement change the size by one, starting from the size the drag began at; vertical
// movement is ignored. One drag is one font-size adjustment of the model, so one undo
// step.
//
// Part of the editor window's toolbar; GUI thread only. The model must outlive it.
class FontSizeScrubber : public QWidget {
    Q_OBJECT

public:
    explicit FontSizeScrubber(EditorModel &model, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    EditorModel &model_;
    // Where the drag began (global x) and the font size then; the size is taken at the
    // first movement.
    std::optional<double> pressX_;
    std::optional<double> initialSize_;
};

} // namespace tessaloom
