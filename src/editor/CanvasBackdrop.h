// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "annotation/MarkKinds.h"
#include "record/Mark.h"

#include <QImage>
#include <QPoint>
#include <QPointF>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace tessaloom {

// The canvas's picture of the original image and its marks at view resolution, kept
// between repaints. While one mark is lifted (dragged, resized or edited in place) the
// picture is split into the marks below it, drawn over the original, and the marks above
// it on a transparent layer, so each frame of a drag only draws the lifted mark between
// two ready-made images instead of the whole capture.
//
// A frame never waits for a blur: the tiles of a blur mark that are still being computed
// are left out (the original shows through there) and started; the `tileReady`
// callback the canvas passes then runs, on a pool thread, as each arrives, and the canvas
// calls invalidate() and repaints.
//
// Owned by AnnotationCanvas and used from its paint handler on the GUI thread.
class CanvasBackdrop {
public:
    struct View {
        double scale = 1; // view points per image pixel
        QPointF offset; // view position of the image's top-left corner
        qreal pixelRatio = 1;
    };

    // Makes the layers match the marks, the lifted mark's index and the view; rebuilds
    // only what changed since the last call.
    void prepare(const QImage &original, const std::vector<Mark> &marks, std::optional<size_t> lifted, const View &view,
                 const std::function<void()> &tileReady);

    // Makes the next prepare() rebuild the layers if a blur was left out of them.
    void invalidate() { valid_ = valid_ && complete_; }

    // Draws `mark` as the renderer does, without waiting: a blur is drawn tile by tile
    // from the ready tiles, and the missing ones are started. Returns whether the whole
    // mark was drawn.
    static bool drawMark(QPainter &painter, const Mark &mark, const QImage &original,
                         const std::function<void()> &tileReady);

    // Draws the layer below (or at the place of) the lifted mark, and the one above it,
    // with a painter on the canvas in view coordinates.
    void drawBelow(QPainter &painter) const;
    void drawAbove(QPainter &painter) const;

private:
    static MarkBackdrop backdropOf(const QImage &original, const std::function<void()> &tileReady);
    void renderScaledOriginal(const QImage &original, const View &view, QSize deviceSize);
    QImage layer() const;
    void drawLayer(QPainter &painter, const QImage &layer) const;
    void paintMarks(QImage &target, const QImage &original, const std::vector<Mark> &marks, size_t from, size_t to,
                    const std::function<void()> &tileReady);

    // Everything the layers depend on, compared on every prepare().
    qint64 originalKey_ = 0;
    std::vector<Mark> marks_;
    std::optional<size_t> lifted_;
    View view_;
    bool valid_ = false;
    // Whether every mark of the layers was drawn, none left out for a blur not ready yet.
    bool complete_ = true;

    // The image's rectangle on the canvas in device pixels: the whole pixels it touches,
    // and where the image's corner lies inside the first of them.
    QPoint devicePosition_;
    QPointF devicePhase_;
    QSize deviceSize_;

    // The original resampled once to about its size on screen, so that shrinking a large
    // capture averages its pixels instead of picking some of them on every rebuild.
    QImage scaledOriginal_;
    qint64 scaledKey_ = 0;
    QSize scaledSize_;

    QImage below_;
    QImage above_;
};

} // namespace tessaloom
