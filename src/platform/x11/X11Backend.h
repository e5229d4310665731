// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"

#include <chrono>
#include <memory>

namespace tessaloom::x11 {

class XcbConnection;
class ScreenGrabber;
class PointerImage;

// The screen backend for X11 sessions, over XCB: RandR monitors, EWMH window lists,
// MIT-SHM grabs, Composite for covered windows, XFixes for the pointer and XDamage for
// streams. Created and called on one thread (see ScreenBackend); it owns one X
// connection, reopened when the server went away and came back, and every stream opens
// a connection of its own. It lists displays and windows, needs no consent and has no
// picker of its own; streams can draw the pointer.
//
// Window grabs capture the window's top-level (the manager's frame, decorations
// included, when one reparents it). A window that nothing covers and that lies on the
// screen is read straight from the screen; otherwise it is redirected through Composite
// for the grab, and the capture task waits a short pause (a timer, never a sleep) for
// the window's owner to repaint. Without Composite a covered window comes out as the
// screen shows it, cut to the screen.
class X11Backend final : public ScreenBackend {
public:
    static Result<std::unique_ptr<X11Backend>> create();
    ~X11Backend() override;

    QString name() const override { return QStringLiteral("x11"); }
    ScreenCapabilities capabilities() const override;
    QCoro::Task<Result<void>> ensureAccess(AccessPrompt prompt = AccessPrompt::mayAsk) override;
    Result<std::vector<DisplayInfo>> displays() override;
    Result<std::vector<WindowInfo>> windows() override;
    QCoro::Task<Result<std::optional<QImage>>> capture(CaptureRequest request) override;
    QCoro::Task<Result<FrameStream>> startStream(FrameStreamRequest request, QThread *deliveryThread,
                                                 FrameStreamCallbacks callbacks) override;

    // How long a window's owner gets to repaint what redirection exposed.
    static constexpr std::chrono::milliseconds repaintPause{100};

private:
    X11Backend() = default;
    // The live connection, reconnecting once when the old one broke. Errors of these
    // helpers are of the X11 domain; the public calls turn them into screen errors.
    Result<XcbConnection *> connection();
    Result<void> checkReadable();
    Result<QImage> grabRoot(const QRect &rootRect, bool withPointer);
    Result<QImage> grabDisplay(quint32 displayId, const QRect &pixelRect, bool withPointer);
    QCoro::Task<Result<QImage>> grabWindow(quint64 windowId, bool withPointer);
    // Whether another window lies above `top` within `rect` (root pixels).
    static bool isCovered(XcbConnection &connection, uint32_t top, const QRect &rect);
    // A window's own pixels through Composite, including the parts other windows cover.
    QCoro::Task<Result<QImage>> grabRedirected(uint32_t top, QRect rect, int border, bool withPointer);

    std::unique_ptr<XcbConnection> connection_;
    // Counts the connections opened, so a task that waited can tell that the one it
    // used was replaced meanwhile.
    quint64 connectionNumber_ = 0;
    std::unique_ptr<ScreenGrabber> grabber_;
    std::unique_ptr<PointerImage> pointer_;
};

} // namespace tessaloom::x11
