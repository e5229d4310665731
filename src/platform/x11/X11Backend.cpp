#include "platform/x11/X11Backend.h"

#include "platform/x11/PointerImage.h"
#include "platform/x11/ScreenGrabber.h"
#include "platform/x11/X11FrameStream.h"
#include "platform/x11/X11Monitors.h"
#include "platform/x11/XcbConnection.h"

#include <algorithm>

namespace tessaloom::x11 {

Result<std::unique_ptr<X11Backend>> X11Backend::create()
{
    std::unique_ptr<X11Backend> backend(new X11Backend);
    if (auto connection = backend->connection(); !connection)
        return fail(connection.error());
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
    if (connection_ && !connection_->isBroken())
        return connection_.get();
    pointer_.reset();
    grabber_.reset();
    connection_.reset();
    auto opened = XcbConnection::open();
    if (!opened)
        return fail(opened.error());
    connection_ = std::move(*opened);
    grabber_ = std::make_unique<ScreenGrabber>(*connection_);
    pointer_ = std::make_unique<PointerImage>(*connection_);
    return connection_.get();
}

Result<void> X11Backend::preflight()
{
    auto c = connection();
    if (!c)
        return fail(c.error());
    if (auto format = grabber_->checkFormat(); !format)
        return format;
    // Reading one pixel proves the root window can be read.
    if (auto pixel = grabber_->grab((*c)->root(), QRect(0, 0, 1, 1)); !pixel)
        return fail(Error(ErrorDomain::x11, int(X11ErrorCode::noDisplay),
                          QStringLiteral("The X screen cannot be read."), pixel.error()));
    return {};
}

Result<std::vector<DisplayInfo>> X11Backend::displays()
{
    auto c = connection();
    if (!c)
        return fail(c.error());
    return readMonitors(**c);
}

Result<QImage> X11Backend::grabRoot(const QRect &rootRect, bool withPointer)
{
    auto c = connection();
    if (!c)
        return fail(c.error());
    if (auto format = grabber_->checkFormat(); !format)
        return fail(format.error());
    auto image = grabber_->grab((*c)->root(), rootRect);
    if (!image)
        return image;
    if (withPointer) {
        pointer_->update();
        pointer_->drawOnto(*image, rootRect.topLeft());
    }
    return image;
}

Result<QImage> X11Backend::grabDisplay(quint32 displayId, const QRect &pixelRect, bool withPointer)
{
    auto monitors = displays();
    if (!monitors)
        return fail(monitors.error());
    const auto display = std::find_if(monitors->begin(), monitors->end(),
                                      [&](const DisplayInfo &d) { return d.id == displayId; });
    if (display == monitors->end())
        return fail(Error(ErrorDomain::x11, int(X11ErrorCode::noSuchDisplay),
                          QStringLiteral("The display is no longer connected.")));
    const QRect local(QPoint(0, 0), display->pixelGeometry.size());
    if (pixelRect.isEmpty() || !local.contains(pixelRect))
        return fail(Error(ErrorDomain::x11, int(X11ErrorCode::requestFailed),
                          QStringLiteral("The area to capture does not lie on the display.")));
    return grabRoot(pixelRect.translated(display->pixelGeometry.topLeft()), withPointer);
}

Result<std::vector<WindowInfo>> X11Backend::windows()
{
    return fail(Error(ErrorDomain::x11, int(X11ErrorCode::requestFailed),
                      QStringLiteral("Listing windows is not available.")));
}

Result<QImage> X11Backend::grabWindow(quint64, bool)
{
    return fail(Error(ErrorDomain::x11, int(X11ErrorCode::noSuchWindow),
                      QStringLiteral("Capturing windows is not available.")));
}

Result<std::unique_ptr<FrameStream>> X11Backend::startStream(const FrameStreamRequest &request, QThread *deliveryThread,
                                                             FrameStreamCallbacks callbacks)
{
    return X11FrameStream::start(request, deliveryThread, std::move(callbacks));
}

} // namespace tessaloom::x11
