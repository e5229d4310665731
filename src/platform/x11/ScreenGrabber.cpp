// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/ScreenGrabber.h"

#include "platform/x11/X11Error.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cstring>

namespace tessaloom::x11 {

// A System V shared-memory segment attached on both sides. System V (rather than a
// passed file descriptor) because a server that cannot see the segment simply answers
// with an error, which is how a remote display is recognised without breaking the
// connection.
struct ShmSegment {
    xcb_connection_t *connection = nullptr;
    xcb_shm_seg_t id = 0;
    void *address = nullptr;
    size_t size = 0;
};

void ShmSegmentDeleter::operator()(ShmSegment *segment) const
{
    if (segment->id && !xcb_connection_has_error(segment->connection)) {
        xcb_shm_detach(segment->connection, segment->id);
        xcb_flush(segment->connection);
    }
    if (segment->address)
        shmdt(segment->address);
    delete segment;
}

void copyOpaquePixels(const uchar *source, int sourceStride, QImage &target)
{
    // Four pixels at a time in a vector register (SSE2 on x86-64, NEON on ARM) and the
    // rest one by one: a 3840×2160 frame is 8 million pixels, and the plain loop, which
    // the compiler does not vectorise at -O2, cost several milliseconds a frame more.
    using Pixels = quint32 __attribute__((vector_size(16)));
    constexpr Pixels opaque = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
    const int width = target.width();
    const int height = target.height();
    const qsizetype targetStride = target.bytesPerLine();
    uchar *const bits = target.bits();
    for (int y = 0; y < height; ++y) {
        const uchar *from = source + qsizetype(y) * sourceStride;
        uchar *to = bits + qsizetype(y) * targetStride;
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            Pixels pixels;
            std::memcpy(&pixels, from + x * 4, sizeof pixels);
            pixels |= opaque;
            std::memcpy(to + x * 4, &pixels, sizeof pixels);
        }
        for (; x < width; ++x) {
            quint32 pixel;
            std::memcpy(&pixel, from + x * 4, sizeof pixel);
            pixel |= 0xff000000u;
            std::memcpy(to + x * 4, &pixel, sizeof pixel);
        }
    }
}

namespace {

#ifdef MADV_POPULATE_WRITE
constexpr int populateWrite = MADV_POPULATE_WRITE;
#else
constexpr int populateWrite = 23;
#endif

// Memory of at least this size is asked for in huge pages.
constexpr size_t hugePage = size_t(2) << 20;

struct Mapping {
    void *address;
    size_t length;
};

// A screen-sized image whose pixels lie in a mapping of their own, aligned to and
// advised for huge pages. Its first writes then fault a few dozen times instead of
// thousands: on a virtual machine a 3840×2160 image otherwise costs a quarter of a
// second on first use, and copies through it miss the TLB less. Falls back to an
// ordinary image when the mapping fails.
QImage screenImage(QSize size)
{
    const qsizetype stride = qsizetype(size.width()) * 4;
    const size_t bytes = size_t(stride) * size_t(size.height());
    if (bytes < hugePage)
        return QImage(size, QImage::Format_RGB32);
    const size_t length = (bytes + hugePage - 1) / hugePage * hugePage + hugePage;
    void *address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return QImage(size, QImage::Format_RGB32);
    auto *aligned = reinterpret_cast<uchar *>((reinterpret_cast<uintptr_t>(address) + hugePage - 1) & ~(hugePage - 1));
    madvise(aligned, length - size_t(aligned - static_cast<uchar *>(address)), MADV_HUGEPAGE);
    auto *mapping = new Mapping{address, length};
    return QImage(
        aligned, size.width(), size.height(), stride, QImage::Format_RGB32,
        [](void *info) {
            auto *m = static_cast<Mapping *>(info);
            munmap(m->address, m->length);
            delete m;
        },
        mapping);
}

} // namespace

ScreenGrabber::ScreenGrabber(XcbConnection &connection) : connection_(connection), shmUsable_(connection.hasShm()) {}

ScreenGrabber::~ScreenGrabber() = default;

Result<void> ScreenGrabber::checkFormat() const
{
    const xcb_setup_t *setup = xcb_get_setup(connection_.get());
    const uint8_t depth = connection_.screen()->root_depth;
    bool bits32 = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth)
            bits32 = it.data->bits_per_pixel == 32;
    bool bgrx = false;
    for (auto d = xcb_screen_allowed_depths_iterator(connection_.screen()); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == connection_.screen()->root_visual)
                bgrx = v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
    if (bits32 && bgrx && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST)
        return {};
    return fail(x11Error(X11ErrorCode::unsupportedFormat,
                         QStringLiteral("The X screen uses a %1-bit pixel format that cannot be captured; "
                                        "24-bit true colour is needed.")
                             .arg(depth)));
}

Result<QImage> ScreenGrabber::grab(xcb_drawable_t drawable, const QRect &rect)
{
    QImage image;
    TRY(grab(drawable, rect, image));
    return image;
}

Result<void> ScreenGrabber::grab(xcb_drawable_t drawable, const QRect &rect, QImage &target)
{
    if (rect.isEmpty())
        return fail(x11Error(X11ErrorCode::requestFailed, QStringLiteral("Nothing to capture: the area is empty.")));
    if (target.size() != rect.size() || target.format() != QImage::Format_RGB32 || !target.isDetached())
        target = screenImage(rect.size());
    if (target.isNull())
        return fail(Error::posix(ENOMEM, QStringLiteral("Screen image")));
    if (shmUsable_) {
        // Only a server that refused the shared segment sends us to GetImage; any other
        // failure would repeat there.
        auto grabbed = grabShm(drawable, rect, target);
        if (grabbed || shmUsable_)
            return grabbed;
    }
    return grabPlain(drawable, rect, target);
}

bool ScreenGrabber::ensureSegment(size_t bytes)
{
    if (segment_ && segment_->size >= bytes)
        return true;
    segment_.reset();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void *address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    // Our side's pages in one go rather than a fault per page on the first read
    // (kernels before 5.14 refuse the advice, and the pages fault in as usual).
    madvise(address, bytes, populateWrite);
    std::unique_ptr<ShmSegment, ShmSegmentDeleter> segment(new ShmSegment);
    segment->connection = connection_.get();
    segment->address = address;
    segment->size = bytes;
    const xcb_shm_seg_t seg = xcb_generate_id(connection_.get());
    XcbPtr<xcb_generic_error_t> error(
        xcb_request_check(connection_.get(), xcb_shm_attach_checked(connection_.get(), seg, uint32_t(id), 0)));
    // Marked for removal once both sides are attached: the kernel keeps it while
    // attached, so the segment cannot outlive this process and the server.
    shmctl(id, IPC_RMID, nullptr);
    if (error)
        return false;
    segment->id = seg;
    segment_ = std::move(segment);
    return true;
}

void ScreenGrabber::prepare(xcb_drawable_t drawable, const QRect &rect, QImage &target)
{
    // One grab nobody keeps: the shared segment is made and attached, and both
    // processes touch its pages for the first time (each first touch of a page is a
    // fault, tens of milliseconds for a whole screen), as do the target's pages.
    (void)grab(drawable, rect, target);
}

Result<void> ScreenGrabber::grabShm(xcb_drawable_t drawable, const QRect &rect, QImage &target)
{
    const size_t bytes = size_t(rect.width()) * size_t(rect.height()) * 4;
    if (!ensureSegment(bytes)) {
        if (connection_.isBroken())
            return fail(connection_.lostError());
        shmUsable_ = false;
        return fail(x11Error(X11ErrorCode::requestFailed,
                             QStringLiteral("The X server cannot share memory with this program.")));
    }
    xcb_generic_error_t *rawError = nullptr;
    XcbPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        connection_.get(),
        xcb_shm_get_image(connection_.get(), drawable, int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                          uint16_t(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_->id, 0),
        &rawError));
    XcbPtr<xcb_generic_error_t> error(rawError);
    if (!reply)
        return fail(connection_.requestError(QStringLiteral("Capturing the screen"), error.get()));
    copyOpaquePixels(static_cast<const uchar *>(segment_->address), rect.width() * 4, target);
    return {};
}

Result<void> ScreenGrabber::grabPlain(xcb_drawable_t drawable, const QRect &rect, QImage &target)
{
    xcb_generic_error_t *rawError = nullptr;
    XcbPtr<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(connection_.get(),
                            xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(rect.x()),
                                          int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
                            &rawError));
    XcbPtr<xcb_generic_error_t> error(rawError);
    if (!reply)
        return fail(connection_.requestError(QStringLiteral("Capturing the screen"), error.get()));
    const qsizetype expected = qsizetype(rect.width()) * rect.height() * 4;
    if (xcb_get_image_data_length(reply.get()) < expected)
        return fail(x11Error(X11ErrorCode::unsupportedFormat,
                             QStringLiteral("The X server sent an image in an unexpected format.")));
    copyOpaquePixels(xcb_get_image_data(reply.get()), rect.width() * 4, target);
    return {};
}

} // namespace tessaloom::x11
