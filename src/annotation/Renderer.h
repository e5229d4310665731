// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "annotation/MarkKinds.h"
#include "record/Mark.h"

#include <QImage>
#include <QRectF>

#include <optional>
#include <vector>

class QPainter;

namespace tessaloom::Renderer {

// Flattens a capture: the original image with every mark drawn over it in list order
// (later marks on top), then cropped. Returns none when no bitmap could be made.
// The result is premultiplied ARGB32, the original's size or the crop's.
std::optional<QImage> image(const QImage &original, const std::vector<Mark> &marks, const std::optional<QRectF> &crop);

// Draws one mark with `painter`, whose coordinates must be the original image's pixel
// space (y downward), as its kind's row draws it. Blur marks read the backdrop, never what
// was drawn before them. Returns false when a part still being computed was left out
// (only with a backdrop's tileReady).
bool drawMark(QPainter &painter, const Mark &mark, const MarkBackdrop &backdrop);
// The same over the original at full size, waiting for any blur.
void drawMark(QPainter &painter, const Mark &mark, const QImage &original);

} // namespace tessaloom::Renderer
