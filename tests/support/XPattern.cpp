// SPDX-License-Identifier: GPL-3.0-or-later
#include "XPattern.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tessaloom::test {

namespace {

// The first screen the server lists in its setup.
xcb_screen_t *firstScreen(xcb_connection_t *connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
}

// A round trip: the server answers GetInputFocus only after every earlier request on the
// connection. Once this returns, the drawing is done. The reply is freed unread.
void sync(xcb_connection_t *connection)
{
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Sends an RGB32 image in strips small enough for any server's request limit.
void putImage(xcb_connection_t *connection, xcb_drawable_t drawable, xcb_gcontext_t gc, const QImage &image, QPoint at)
{
    const xcb_screen_t *screen = firstScreen(connection);
    // About 60000 pixels per request. At width 1280 that is 46 rows, or 235 520 bytes. An image
    // 60000 pixels wide or wider is sent one row at a time.
    const int rowsPerStrip = std::max(1, 60000 / image.width());
    for (int y = 0; y < image.height(); y += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, image.height() - y);
        // Rows are copied back to back, exactly width × 4 bytes each, to form the request's data.
        std::vector<uint8_t> strip(size_t(image.width()) * rows * 4);
        for (int r = 0; r < rows; ++r)
            std::memcpy(strip.data() + size_t(r) * image.width() * 4, image.constScanLine(y + r),
                        size_t(image.width()) * 4);
        // Sizes and positions are cast to 16 bits, so the image and its target position must fit
        // that range.
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, uint16_t(image.width()), uint16_t(rows),
                      int16_t(at.x()), int16_t(at.y() + y), 0, screen->root_depth, uint32_t(strip.size()),
                      strip.data());
    }
}

} // namespace

QImage patternImage(const QRect &rootRect)
{
    QImage image(rootRect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rootRect.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < rootRect.width(); ++x)
            line[x] = patternColor(rootRect.x() + x, rootRect.y() + y);
    }
    return image;
}

// The pattern becomes the root's background pixmap. Clearing the root with zero width and height
// reaches its edges and repaints the whole root with that background. The pixmap and gc are freed
// right away, after the background is set.
void paintRootPattern(xcb_connection_t *connection)
{
    xcb_screen_t *screen = firstScreen(connection);
    const QRect whole(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, uint16_t(whole.width()),
                      uint16_t(whole.height()));
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, pixmap, 0, nullptr);
    putImage(connection, pixmap, gc, patternImage(whole), QPoint(0, 0));
    xcb_change_window_attributes(connection, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(connection, 0, screen->root, 0, 0, 0, 0);
    xcb_free_gc(connection, gc);
    xcb_free_pixmap(connection, pixmap);
    sync(connection);
}

// The window sits at rect but shows the pattern starting at patternOf's top-left. This lets a test
// place a window whose pixels differ from the root pattern beneath it.
xcb_window_t createPatternWindow(xcb_connection_t *connection, const QRect &rect, const QRect &patternOf)
{
    xcb_screen_t *screen = firstScreen(connection);
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, uint16_t(rect.width()),
                      uint16_t(rect.height()));
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, pixmap, 0, nullptr);
    putImage(connection, pixmap, gc, patternImage(QRect(patternOf.topLeft(), rect.size())), QPoint(0, 0));
    const xcb_window_t window = xcb_generate_id(connection);
    // The values follow the mask's bit order: the background pixmap first, then override-redirect,
    // given as 0.
    const uint32_t values[] = {pixmap, 0};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(rect.x()), int16_t(rect.y()),
                      uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, window);
    xcb_free_gc(connection, gc);
    xcb_free_pixmap(connection, pixmap);
    sync(connection);
    return window;
}

void fillWindow(xcb_connection_t *connection, xcb_window_t window, const QRect &rect, QRgb color)
{
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    // Only the colour's RGB bits are used as the foreground. Subwindow mode IncludeInferiors makes
    // the fill cover child windows inside rect too, so filling the root also paints over windows
    // on it.
    const uint32_t values[] = {color & 0xffffff, 1 /* IncludeInferiors */};
    xcb_create_gc(connection, gc, window, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
    const xcb_rectangle_t r{int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height())};
    xcb_poly_fill_rectangle(connection, window, gc, 1, &r);
    xcb_free_gc(connection, gc);
    sync(connection);
}

void fillRoot(xcb_connection_t *connection, const QRect &rect, QRgb color)
{
    fillWindow(connection, firstScreen(connection)->root, rect, color);
}

// Returns (-1, -1) when the size or depth is wrong, the first differing pixel in row order
// otherwise, or nothing when every pixel matches.
std::optional<QPoint> firstPatternMismatch(const QImage &image, const QRect &rootRect)
{
    if (image.size() != rootRect.size() || image.depth() != 32)
        return QPoint(-1, -1);
    // Raw values, alpha byte included: a screen image must be opaque in memory, not
    // only when read through QImage::pixel().
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] != patternColor(rootRect.x() + x, rootRect.y() + y))
                return QPoint(x, y);
    }
    return std::nullopt;
}

} // namespace tessaloom::test
