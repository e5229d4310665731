// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "annotation/AnnotationGeometry.h"
#include "record/Mark.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <functional>
#include <span>
#include <string_view>
#include <vector>

class QPainter;

namespace tessaloom {

// What marks are drawn over. Blur marks read this picture, never what was drawn before
// them.
struct MarkBackdrop {
    // The original, or a smaller picture of (a part of) it, e.g. a history card's. A
    // smaller picture is the one being painted on, pixel for pixel (the painter's device).
    QImage picture;
    // The original's size; the marks' coordinates are in its pixel space.
    QSize originalSize;
    // Maps the original's pixel space onto the picture's; the identity at full size.
    QTransform toPicture;
    // Whether `picture` is the original itself. Its blurs are cached by the original.
    bool isOriginal = true;
    // Only for the original: when set, a blur draws its ready tiles without waiting,
    // starts the missing ones and calls this on a pool thread as each arrives.
    std::function<void()> tileReady;

    // The original itself; blurs wait for their tiles unless `tileReady` is given.
    static MarkBackdrop of(const QImage &original, std::function<void()> tileReady = {})
    {
        return {original, original.size(), {}, true, std::move(tileReady)};
    }
    // A picture made from the original by `toPicture`, painted on directly.
    static MarkBackdrop scaled(const QImage &picture, QSize originalSize, const QTransform &toPicture)
    {
        return {picture, originalSize, toPicture, false, {}};
    }
};

// Everything the program knows about one kind of mark, in one row: how it is drawn and
// shaped, how it is picked and resized, and how its tool looks on the toolbar. Stored
// marks stay plain values (record/Mark); the row is found by the mark's kind text.
//
// The geometry entries work in the original's pixel space and are pure; `draw` is called
// on whichever thread flattens (text lays out on any thread). Constants; any thread.
struct MarkKindTraits {
    // Which grab points a selected mark offers.
    enum class Handles {
        frame, // the eight points of its frame
        sides, // the frame's points but top and bottom: its height follows from its content
        ends, // its first and last point
    };

    // The kind text record.json stores, which also names its tool and toolbar symbol.
    std::string_view kind;
    // The toolbar's label and tooltip (translated in the "EditorWindow" context).
    const char *label;
    // Draws the toolbar symbol in `color` on a 24 × 24 grid, the pen already set to a
    // round 1.8-point stroke of that colour.
    void (*drawIcon)(QPainter &painter, const QColor &color);
    // The pointer over the canvas while the kind's tool is chosen.
    Qt::CursorShape cursor;
    // Styled by font size rather than stroke width, drawn as a box of text that is placed
    // by a click or a drag and edited in place.
    bool usesTextStyle;
    // Every pointer position of the drag is kept (a freehand line), not just its two ends.
    bool freehand;
    // A drawn mark whose frame is no longer than this on screen either way is dropped as
    // a slip of the pointer (at least one image pixel).
    double shortestOnScreen;
    // A drawn mark narrower or lower than this many image pixels is dropped.
    double minimumSide;

    // Draws the mark (with at least one point) with `painter` in the original's pixel
    // space; returns false when it left out a part that is still being computed.
    bool (*draw)(QPainter &painter, const Mark &mark, const MarkBackdrop &backdrop);
    // The rectangle it is selected, moved and clamped by.
    QRectF (*frame)(const Mark &mark);
    Handles handles;
    // The mark reshaped by dragging `handle` to `to` (already clamped into the image); the
    // mark unchanged when the resize is refused.
    Mark (*resized)(const Mark &mark, ResizeHandle handle, QPointF to, QSizeF imageSize);
    // Whether `point` touches the mark, `tolerance` image pixels counting as touching.
    bool (*hits)(QPointF point, const Mark &mark, double tolerance);
    // Whether `point` lies on the mark's body, which a press moves it by even between
    // crowded handles; null: inside its frame.
    bool (*onBody)(QPointF point, const Mark &mark, double scale);
    // Called when the kind's tool is chosen for `original`, to start slow work early;
    // may be null.
    void (*toolChosen)(const QImage &original);
};

namespace MarkKinds {

// Every kind the program draws, in the toolbar's order.
std::span<const MarkKindTraits> all();

// The row of `kind`; for a kind text of no row (written elsewhere, or the crop's dragged
// rectangle) a row that draws nothing and treats the mark as a plain box.
const MarkKindTraits &of(const QString &kind);
const MarkKindTraits &of(const Mark &mark);

// Whether a row is the fallback for kinds the program does not know.
bool isKnown(const MarkKindTraits &traits);

} // namespace MarkKinds
} // namespace tessaloom
