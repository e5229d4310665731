// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "platform/x11/XcbConnection.h"

#include <QImage>
#include <QRect>

#include <memory>

namespace tessaloom::x11 {

struct ShmSegment;
struct ShmSegmentDeleter {
    void operator()(ShmSegment *segment) const;
};

// Copies rectangles of the screen (or of any drawable with a 32-bit pixel layout, such
// as a window's composite pixmap) into QImages. Uses one MIT-SHM segment, grown as
// needed and reused from grab to grab, and falls back to plain GetImage when the server
// cannot share memory with us (a remote display). Owned and used by one thread, on the
// connection it was made for.
class ScreenGrabber {
public:
    explicit ScreenGrabber(XcbConnection &connection);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber &) = delete;
    ScreenGrabber &operator=(const ScreenGrabber &) = delete;

    // Fails when the screen does not use 32 bits per pixel in BGRX order, the only
    // layout this grabber converts.
    Result<void> checkFormat() const;

    // Grabs `rect` of `drawable` (which must lie inside it) into `target`, reusing the
    // target's pixels when it has the right size and is not shared with another QImage.
    // The result is Format_RGB32 with every alpha byte 0xff.
    Result<void> grab(xcb_drawable_t drawable, const QRect &rect, QImage &target);
    Result<QImage> grab(xcb_drawable_t drawable, const QRect &rect);

    // Sets up, ahead of the first grab that counts, what grabs of `rect` into `target`
    // need (the shared memory segment, its pages and the target's), so that grab
    // costs no more than the others. A failure is left for the grabs to report.
    void prepare(xcb_drawable_t drawable, const QRect &rect, QImage &target);

    // Whether grabs go through shared memory (false after the server refused it).
    bool usesShm() const { return shmUsable_; }

private:
    Result<void> grabShm(xcb_drawable_t drawable, const QRect &rect, QImage &target);
    Result<void> grabPlain(xcb_drawable_t drawable, const QRect &rect, QImage &target);
    bool ensureSegment(size_t bytes);

    XcbConnection &connection_;
    std::unique_ptr<ShmSegment, ShmSegmentDeleter> segment_;
    bool shmUsable_;
};

// Copies 32-bit pixels row by row and sets every alpha byte, so an RGB32 image stays
// valid even where the server leaves the pad byte at zero.
void copyOpaquePixels(const uchar *source, int sourceStride, QImage &target);

} // namespace tessaloom::x11
