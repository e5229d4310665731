// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "platform/CaptureRequest.h"
#include "platform/FrameStream.h"
#include "platform/ScreenError.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QSettings;
class QThread;

namespace tessaloom {

// One monitor of the display server.
struct DisplayInfo {
    quint32 id = 0;
    QString name;
    // Where the monitor lies on the server's screen, in device pixels.
    QRect pixelGeometry;
    // The same rectangle in logical points (device pixels divided by `scale`).
    QRectF logicalGeometry;
    double scale = 1;
};

// One on-screen top-level window.
struct WindowInfo {
    quint64 id = 0;
    // The window frame in logical points of the global desktop.
    QRectF frame;
    std::optional<QString> title;
    std::optional<QString> applicationName;
    std::optional<qint64> processId;
};

// What a backend can do; the capture and recording flows choose their steps from it.
struct ScreenCapabilities {
    // displays() lists the monitors, so a display can be chosen by us and captured by id.
    bool listsDisplays = false;
    // windows() lists the top-level windows, so a window can be chosen by us.
    bool listsWindows = false;
    // The backend asks the user what to capture itself (a portal's dialog): our chooser
    // and overlay are not shown, and our windows are not hidden, since the backend
    // decides what the image shows.
    bool hasOwnPicker = false;
    // The desktop asks the user before anything is captured: ensureAccess() may show
    // its dialog.
    bool needsConsent = false;
    // A stream can draw the pointer into its frames (FrameStreamRequest::showsCursor).
    bool drawsPointerInStream = false;
    // Without listsWindows, a window is captured through the desktop's own window
    // picker: capture(CaptureRequest::userChoice(CaptureMode::window)). Where the
    // desktop offers no window source, that capture fails with notSupported and a text
    // that says so.
    bool picksWindows = false;
    // The user chose which screens to share in the desktop's dialog, and the answer is
    // remembered: chooseScreensAgain() forgets it and asks anew.
    bool choosesScreensAgain = false;

    bool operator==(const ScreenCapabilities &) const = default;
};

// Whether ensureAccess() may ask the user for consent where the desktop wants it.
enum class AccessPrompt {
    // Asks where no earlier answer is remembered.
    mayAsk,
    // Only an answer given before counts; a tool that must not stop for a dialog.
    remembered,
};

// What the desktop offers for taking screenshots and recordings. One implementation
// per display server (X11 over XCB, Wayland through xdg-desktop-portal) and a null
// backend that explains why nothing can be captured. Created, called and destroyed on one thread
// (the GUI thread, or the main thread of the smoke mode), which must run an event loop
// for the tasks; the backend must outlive every task it returned and every stream it
// started. Nothing blocks that thread: waits (a window's repaint, the user's consent or
// choice) are awaited. Streams deliver on the thread given to them (see FrameStream.h).
//
// Every failure is an error of the screen domain (ScreenError.h) with a named code;
// the display server's own error, when there is one, is its underlying error.
class ScreenBackend {
public:
    virtual ~ScreenBackend() = default;

    // A short name ("x11", "portal", "null") for diagnostics and tests.
    virtual QString name() const = 0;
    virtual ScreenCapabilities capabilities() const = 0;

    // Makes capture possible, or says why it is not. On X11 that is the display server
    // being reachable and its screen readable, which is all "screen-capture permission"
    // means there. Where the desktop asks the user (needsConsent), an answer it
    // remembers is used; without one, `mayAsk` shows its dialog once, while
    // `remembered` fails with consentDenied at once. A refusal is consentDenied.
    virtual QCoro::Task<Result<void>> ensureAccess(AccessPrompt prompt = AccessPrompt::mayAsk) = 0;

    // Forgets which screens the user shared and asks the desktop anew (its dialog);
    // consentDenied when the user refused. notSupported unless choosesScreensAgain.
    virtual QCoro::Task<Result<void>> chooseScreensAgain()
    {
        co_return fail(screenError(ScreenErrorCode::notSupported,
                                   QStringLiteral("This desktop does not ask which screens to share.")));
    }

    // Monitors, the primary one first. Fails with notSupported unless listsDisplays.
    virtual Result<std::vector<DisplayInfo>> displays() = 0;
    // On-screen top-level windows in stacking order, bottom first. Fails with
    // notSupported unless listsWindows.
    virtual Result<std::vector<WindowInfo>> windows() = 0;

    // One image, in device pixels. Nothing, without an error, when the user cancelled
    // the backend's own picker; a target of our choosing always yields an image or an
    // error.
    virtual QCoro::Task<Result<std::optional<QImage>>> capture(CaptureRequest request) = 0;

    // Starts delivering frames of a display on `deliveryThread` (which must run an
    // event loop). Fails when the display does not exist or cannot be read, or the
    // user refused.
    virtual QCoro::Task<Result<FrameStream>> startStream(FrameStreamRequest request, QThread *deliveryThread,
                                                         FrameStreamCallbacks callbacks) = 0;

    // The backend for this session: the desktop portal in a Wayland session (where an
    // X client would see only other X clients), X11 when an X display can be reached,
    // otherwise the null backend with the reason. The environment variable
    // TESSALOOM_SCREEN_BACKEND ("portal", "x11" or "null") forces a choice, for tests.
    // This is the one place that picks a backend. `settings` is where a backend keeps
    // what it must remember across runs (the portal's consent): the application passes
    // its own settings store; without one (tools, tests), a settings file of its own in
    // the user's configuration folder.
    static std::unique_ptr<ScreenBackend> create(std::shared_ptr<QSettings> settings = nullptr);
};

} // namespace tessaloom
