// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/PointerImage.h"

#include <xcb/xfixes.h>

#include <QPainter>

#include <cstring>

namespace tessaloom::x11 {

bool PointerImage::update()
{
    if (!connection_.hasXfixes())
        return false;
    XcbPtr<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(connection_.get(), xcb_xfixes_get_cursor_image(connection_.get()), nullptr));
    if (!reply)
        return false;
    const QPoint position(reply->x, reply->y);
    // Reports a change on the first call, on any move, or when the server's cursor serial differs
    // from the stored one.
    const bool changed = !known_ || position != position_ || reply->cursor_serial != serial_;
    // The image is copied only when the serial changed, since the same serial means the same
    // shape; a mere move keeps the stored image.
    if (!known_ || reply->cursor_serial != serial_) {
        // XFixes hands out premultiplied ARGB, one 32-bit value per pixel.
        QImage shape(reply->width, reply->height, QImage::Format_ARGB32_Premultiplied);
        const uint32_t *pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
        for (int y = 0; y < reply->height; ++y)
            std::memcpy(shape.scanLine(y), pixels + qsizetype(y) * reply->width, size_t(reply->width) * 4);
        shape_ = std::move(shape);
        hotSpot_ = QPoint(reply->xhot, reply->yhot);
        serial_ = reply->cursor_serial;
    }
    position_ = position;
    known_ = true;
    return changed;
}

bool PointerImage::updatePosition()
{
    // With no shape known yet, a full update() is needed to have anything to draw.
    if (!known_)
        return update();
    XcbPtr<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(connection_.get(), xcb_query_pointer(connection_.get(), connection_.root()), nullptr));
    if (!reply)
        return false;
    const QPoint position(reply->root_x, reply->root_y);
    // Shape changes are not detected here; only update() compares serials.
    const bool changed = position != position_;
    position_ = position;
    return changed;
}

void PointerImage::drawOnto(QImage &image, QPoint origin) const
{
    if (!known_ || shape_.isNull())
        return;
    // Places the hot spot on the pointer position, relative to the image. Example: pointer at
    // (100, 50), hot spot (4, 2), origin (80, 40) gives a top-left of (16, 8).
    const QPoint topLeft = position_ - hotSpot_ - origin;
    // Skips painting when the pointer lies wholly outside the image.
    if (!QRect(topLeft, shape_.size()).intersects(image.rect()))
        return;
    QPainter painter(&image);
    painter.drawImage(topLeft, shape_);
}

} // namespace tessaloom::x11
