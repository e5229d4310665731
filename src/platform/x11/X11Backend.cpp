// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11Backend.h"

#include "platform/ReadyTask.h"
#include "platform/x11/PointerImage.h"
#include "platform/x11/ScreenGrabber.h"
#include "platform/x11/X11Error.h"
#include "platform/x11/X11FrameStream.h"
#include "platform/x11/X11Monitors.h"
#include "platform/x11/X11Windows.h"
#include "platform/x11/XcbConnection.h"

#include <xcb/composite.h>

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace tessaloom::x11 {

namespace {

// A grab as the answer to a capture request: always an image, or a screen error.
Result<std::optional<QImage>> captured(Result<QImage> image)
{
    // A failed grab's X11 error is mapped to a screen-domain error; on success the optional is
    // always set, so this path never reports an empty result.
    if (!image)
        return fail(toScreenError(image.error()));
    return std::optional<QImage>(std::move(*image));
}

} // namespace

Result<std::unique_ptr<X11Backend>> X11Backend::create()
{
    // The constructor is private, so std::make_unique cannot reach it and plain new is used
    // instead.
    std::unique_ptr<X11Backend> backend(new X11Backend);
    // Opening the connection here makes create() fail at once when no X display can be reached,
    // instead of on the first call later.
    if (auto connection = backend->connection(); !connection)
        return fail(toScreenError(connection.error()));
    return backend;
}

X11Backend::~X11Backend()
{
    // The grabber and pointer use the connection, so they go first.
    pointer_.reset();
    grabber_.reset();
}

Result<XcbConnection *> X11Backend::connection()
{
    // A live connection is reused as is; only a broken one, or none at all, leads to opening a new
    // one.
    if (connection_ && !connection_->isBroken())
        return connection_.get();
    // The grabber and pointer keep a reference to the old connection, so they must be dropped
    // before it is.
    pointer_.reset();
    grabber_.reset();
    connection_.reset();
    // On failure TRY returns here with the connection, grabber and pointer all null, so the next
    // call simply tries to open again.
    connection_ = TRY(XcbConnection::open());
    // Raised only after a successful open; grabRedirected compares it across its pause to notice a
    // replacement.
    ++connectionNumber_;
    grabber_ = std::make_unique<ScreenGrabber>(*connection_);
    pointer_ = std::make_unique<PointerImage>(*connection_);
    return connection_.get();
}

ScreenCapabilities X11Backend::capabilities() const
{
    ScreenCapabilities can;
    can.listsDisplays = true;
    can.listsWindows = true;
    can.drawsPointerInStream = true;
    return can;
}

Result<void> X11Backend::checkReadable()
{
    XcbConnection *c = TRY(connection());
    // Checked before the test grab because the grabber only converts 32-bit BGRX pixels.
    TRY(grabber_->checkFormat());
    // Reading one pixel proves the root window can be read.
    if (auto pixel = grabber_->grab(c->root(), QRect(0, 0, 1, 1)); !pixel)
        return fail(x11Error(X11ErrorCode::noDisplay, QStringLiteral("The X screen cannot be read."), pixel.error()));
    return {};
}

QCoro::Task<Result<void>> X11Backend::ensureAccess(AccessPrompt)
{
    // Nothing to ask: the screen can be read or it cannot.
    return readyTask(toScreenResult(checkReadable()));
}

Result<std::vector<DisplayInfo>> X11Backend::displays()
{
    // The lambda lets TRY return an X11-domain error from inside, which toScreenResult then maps
    // to a screen error.
    return toScreenResult([this]() -> Result<std::vector<DisplayInfo>> { return readMonitors(*TRY(connection())); }());
}

Result<QImage> X11Backend::grabRoot(const QRect &rootRect, bool withPointer)
{
    XcbConnection *c = TRY(connection());
    // Checked on every grab, so a screen in another layout fails with unsupportedFormat rather
    // than yielding garbled pixels.
    TRY(grabber_->checkFormat());
    QImage image = TRY(grabber_->grab(c->root(), rootRect));
    if (withPointer) {
        pointer_->update();
        // The image's origin is rootRect.topLeft() in root coordinates, so the pointer is placed
        // relative to that corner.
        pointer_->drawOnto(image, rootRect.topLeft());
    }
    return image;
}

Result<QImage> X11Backend::grabDisplay(quint32 displayId, const QRect &pixelRect, bool withPointer)
{
    XcbConnection *c = TRY(connection());
    // Monitors are read again for every grab, so a display unplugged since the last listing is
    // reported as noSuchDisplay.
    const std::vector<DisplayInfo> monitors = TRY(readMonitors(*c));
    const auto display =
        std::find_if(monitors.begin(), monitors.end(), [&](const DisplayInfo &d) { return d.id == displayId; });
    if (display == monitors.end())
        return fail(x11Error(X11ErrorCode::noSuchDisplay, QStringLiteral("The display is no longer connected.")));
    // The requested rectangle is in the display's own pixels: on a 1920x1080 display at (1920,0),
    // (100,100,200,50) is read from root (2020,100,200,50).
    const QRect local(QPoint(0, 0), display->pixelGeometry.size());
    // An empty rectangle, or one reaching past the display's edge, is refused before any request
    // reaches the server.
    if (pixelRect.isEmpty() || !local.contains(pixelRect))
        return fail(
            x11Error(X11ErrorCode::requestFailed, QStringLiteral("The area to capture does not lie on the display.")));
    return grabRoot(pixelRect.translated(display->pixelGeometry.topLeft()), withPointer);
}

Result<std::vector<WindowInfo>> X11Backend::windows()
{
    auto clients = toScreenResult(
        [this]() -> Result<std::vector<ClientWindow>> { return readClientWindows(*TRY(connection())); }());
    if (!clients)
        return fail(clients.error());
    // X11 has one coordinate space for all monitors; Qt's scale maps it to points.
    const double scale = qtScaleForScreen(QString());
    std::vector<WindowInfo> windows;
    windows.reserve(clients->size());
    for (ClientWindow &client : *clients) {
        const QRect &f = client.frame;
        // Title and application name are moved out of the client list, which is not used again
        // after this loop.
        windows.push_back(WindowInfo{client.id,
                                     QRectF(f.x() / scale, f.y() / scale, f.width() / scale, f.height() / scale),
                                     std::move(client.title), std::move(client.applicationName), client.processId});
    }
    return windows;
}

QCoro::Task<Result<QImage>> X11Backend::grabWindow(quint64 windowId, bool withPointer)
{
    XcbConnection &x = *CO_TRY(connection());
    const Error gone = x11Error(X11ErrorCode::noSuchWindow, QStringLiteral("The window is no longer open."));
    // X window ids are 32 bits, so a larger id cannot name a window; both it and a zero from
    // topLevelOf mean the window is gone.
    const xcb_window_t top = windowId <= 0xffffffffu ? topLevelOf(x, xcb_window_t(windowId)) : 0;
    if (!top)
        co_return fail(x.isBroken() ? x.lostError() : gone);

    XcbPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), top), nullptr));
    XcbPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), top), nullptr));
    // A null reply means the window vanished between requests; a window that is not viewable has
    // no pixels on screen to read.
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        co_return fail(x.isBroken() ? x.lostError() : gone);
    // A top-level's geometry is relative to the root; the border lies outside it.
    const QRect rect(geometry->x + geometry->border_width, geometry->y + geometry->border_width, geometry->width,
                     geometry->height);
    const QRect screen = x.screenRect();

    // The plain screen read is kept only for a window wholly on screen with nothing stacked above
    // it overlapping.
    if (!screen.contains(rect) || isCovered(x, top, rect)) {
        if (x.hasComposite())
            co_return co_await grabRedirected(top, rect, geometry->border_width, withPointer);
        // Without Composite the server keeps no pixels of covered parts: the window is
        // captured as the screen shows it, covering windows included, cut to the screen.
    }
    // For example, a window at (-100,0) of 400x300 on a 1920x1080 screen keeps (0,0,300,300).
    const QRect visible = rect.intersected(screen);
    if (visible.isEmpty())
        co_return fail(x11Error(X11ErrorCode::noSuchWindow, QStringLiteral("The window lies outside the screen.")));
    co_return grabRoot(visible, withPointer);
}

bool X11Backend::isCovered(XcbConnection &x, xcb_window_t top, const QRect &rect)
{
    // The root's children are the top-levels, listed in stacking order.
    XcbPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
    // When the tree cannot be read, the window counts as uncovered and is read from the screen.
    if (!tree)
        return false;
    const xcb_window_t *siblings = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // If `top` is not a child of the root, `self` is the end and no sibling is checked, so the
    // window counts as uncovered.
    const auto self = std::find(siblings, siblings + count, top);
    // The children come bottom first: everything after `top` lies above it.
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (auto it = self == siblings + count ? self : self + 1; it != siblings + count; ++it) {
        attributes.push_back(xcb_get_window_attributes(x.get(), *it));
        geometries.push_back(xcb_get_geometry(x.get(), *it));
    }
    bool covered = false;
    // The loop does not stop at the first overlap, so every reply requested above is collected and
    // freed.
    for (size_t i = 0; i < attributes.size(); ++i) {
        XcbPtr<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(x.get(), attributes[i], nullptr));
        XcbPtr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x.get(), geometries[i], nullptr));
        // InputOnly and unmapped windows show nothing; the bounds include the border on both
        // sides, so 100x80 with border 3 spans 106x86.
        if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT
            && QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width).intersects(rect))
            covered = true;
    }
    return covered;
}

QCoro::Task<Result<QImage>> X11Backend::grabRedirected(xcb_window_t top, QRect rect, int border, bool withPointer)
{
    // Remembered so the check after the pause can tell whether connection_ was replaced meanwhile.
    const quint64 number = connectionNumber_;
    {
        // The reference is confined to this block so it cannot be used after the pause, when
        // connection_ may point elsewhere.
        XcbConnection &x = *connection_;
        // Automatic redirection makes the server keep the whole window in a pixmap of
        // its own while still showing it as before. Parts that were covered are exposed
        // to the window's owner, which repaints them; the pause gives it time to do so.
        XcbPtr<xcb_generic_error_t> refused(xcb_request_check(
            x.get(), xcb_composite_redirect_window_checked(x.get(), top, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
        // When the server refuses redirection, the window is read as the screen shows it, cut to
        // the screen.
        if (refused)
            co_return grabRoot(rect.intersected(x.screenRect()), withPointer);
        // Flushed so redirection, and the owner's repaint, happen during the pause instead of
        // after it.
        xcb_flush(x.get());
    }
    co_await QCoro::sleepFor(repaintPause);
    // The redirection belongs to the connection that made it; a connection opened
    // during the pause (the old one broke) knows nothing of it.
    if (connectionNumber_ != number || !connection_ || connection_->isBroken())
        co_return fail(connection_ && connectionNumber_ == number
                           ? connection_->lostError()
                           : x11Error(X11ErrorCode::connectionLost,
                                      QStringLiteral("The display server connection was lost during the capture.")));
    XcbConnection &x = *connection_;
    const xcb_pixmap_t id = xcb_generate_id(x.get());
    XcbPtr<xcb_generic_error_t> unnamed(
        xcb_request_check(x.get(), xcb_composite_name_window_pixmap_checked(x.get(), top, id)));
    // The result starts as the naming failure, and only a named pixmap replaces it with a grab.
    Result<QImage> image = fail(x.requestError(QStringLiteral("Capturing the window"), unnamed.get()));
    if (!unnamed) {
        // The pixmap is freed when this block ends, after the grab has read it.
        ServerResource pixmap(x.get(), id, [](xcb_connection_t *cc, uint32_t p) { return xcb_free_pixmap(cc, p); });
        // The named pixmap includes the border, so the content starts at (border, border).
        image = grabber_->grab(pixmap.id(), QRect(border, border, rect.width(), rect.height()));
    }
    // Unredirected whether or not the grab succeeded, so the window never stays redirected after a
    // capture.
    xcb_composite_unredirect_window(x.get(), top, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(x.get());
    if (image && withPointer) {
        pointer_->update();
        // rect.topLeft() is the content's root position, so the pointer lands where it appears
        // over the window.
        pointer_->drawOnto(*image, rect.topLeft());
    }
    co_return image;
}

QCoro::Task<Result<std::optional<QImage>>> X11Backend::capture(CaptureRequest request)
{
    switch (request.target) {
    case CaptureRequest::Target::displayArea:
        co_return captured(grabDisplay(request.displayId, request.pixelRect, request.withPointer));
    case CaptureRequest::Target::window:
        co_return captured(co_await grabWindow(request.windowId, request.withPointer));
    // A user choice leaves the switch and ends in the notSupported failure below.
    case CaptureRequest::Target::userChoice:
        break;
    }
    co_return fail(
        screenError(ScreenErrorCode::notSupported, QStringLiteral("The X11 screen backend has no picker of its own.")));
}

QCoro::Task<Result<FrameStream>> X11Backend::startStream(FrameStreamRequest request, QThread *deliveryThread,
                                                         FrameStreamCallbacks callbacks)
{
    // The default call context applies here, so a connection lost while starting maps to
    // unavailable, not to a stream stopped by the system.
    auto stream = co_await X11FrameStream::start(request, deliveryThread, std::move(callbacks));
    if (!stream)
        co_return fail(toScreenError(stream.error()));
    co_return std::move(*stream);
}

} // namespace tessaloom::x11
