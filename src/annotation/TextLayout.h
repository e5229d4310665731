// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/Mark.h"

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QTextCharFormat>
#include <QTextDocument>

#include <memory>

class QPainter;

namespace tessaloom {

// The single place where a text mark's look is decided: its font and colour, its laid-out
// document, its measured size and its drawing. Geometry measures text frames here, the
// renderer draws text marks here, and the inline text editor edits the very document
// that make() returns, so typed text looks exactly like exported text.
//
// Called from the GUI thread, and by the exports on their worker threads: Qt's font
// database locks itself, and fonts lay out and draw into QImages on any thread once the
// application object exists. Measuring keeps a small cache guarded by a mutex; nothing
// else is kept between calls.
namespace TextLayout {

// fontSize when the mark has one, else max(5 × width, 16).
double effectiveFontSize(const Mark &mark);

// The system font, semibold, at the effective size in image pixels. Sizes may be
// fractional; the font is meant for the documents make() returns, whose layout measures
// in image pixels.
QFont font(const Mark &mark);

// The mark's sRGB colour. Components are clamped to 0...1; a record written elsewhere
// may hold fewer than four, or a component that is not a number, and those are taken
// from the default mark colour (opaque red).
QColor color(const Mark &mark);

// Font and foreground colour as one character format, applied to every character of the
// documents make() returns.
QTextCharFormat attributes(const Mark &mark);

// A document laid out for the mark: plain text (never rich text), margin 0, the mark's
// font and colour on the whole text and as the format typed text continues with. Boxed
// text (with textBoxWidth) wraps at words, or anywhere inside a word too long for the
// box, at width max(textBoxWidth, 1); free text never wraps. The document's layout
// measures on a device where one point is one image pixel (so fractional font sizes
// work); an editor showing it keeps that device and the text width set here, e.g. a
// QTextEdit with a fixed-pixel-width line wrap rather than its default widget width.
std::unique_ptr<QTextDocument> make(const Mark &mark);

// The text box size in image pixels. Free text: its natural size, at least 1 × 1, not
// rounded. Boxed text: width max(textBoxWidth, 1), height the ceiling of its laid-out
// height, at least one line (an empty box is one line high, and a trailing line break
// adds a line).
QSizeF size(const Mark &mark);

// Draws the text with its top-left corner at the mark's first point, in the painter's
// coordinates (image pixels, y downward). Nothing when the mark has no points.
void draw(QPainter &painter, const Mark &mark);

} // namespace TextLayout
} // namespace tessaloom
