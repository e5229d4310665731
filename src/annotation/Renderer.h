// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
// space (y downward). Blur marks read `original`, never what was drawn before them.
void drawMark(QPainter &painter, const Mark &mark, const QImage &original);

} // namespace tessaloom::Renderer
