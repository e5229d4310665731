// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace tessaloom {

// Codes of the "X11" error domain.
enum class X11ErrorCode : int {
    // No X display could be opened, or its screen cannot be read.
    noDisplay = 1,
    // The connection to the display server broke; a running stream ends with it.
    connectionLost = 2,
    // The display or window asked for is not (or no longer) on the screen.
    noSuchDisplay = 3,
    noSuchWindow = 4,
    // The server refused a request.
    requestFailed = 5,
    // The screen's pixel format is not 32-bit true colour.
    unsupportedFormat = 6,
};

// True for the error with which a stream ends when the display server stopped it (the
// counterpart of "the system stopped the stream"): X11 domain, connectionLost.
bool isStreamStoppedBySystem(const Error &error);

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

// One frame of a stream: 32-bit BGRA pixels (QImage::Format_RGB32 or ARGB32) and the
// moment it was grabbed on the steady clock.
struct Frame {
    QImage image;
    std::chrono::steady_clock::time_point time;
};

struct FrameStreamRequest {
    quint32 displayId = 0;
    bool showsCursor = true;
    int maximumFramesPerSecond = 30;
};

// A running stream of frames of one display. Destroying it (or calling stop()) ends
// delivery; no callback runs after stop() returns.
class FrameStream {
public:
    virtual ~FrameStream() = default;
    virtual void stop() = 0;
};

// Callbacks of a stream. Both run on the delivery thread passed to startStream();
// `stopped` is told at most once, when the stream ends abnormally (the display
// connection failed), and no frame follows it.
struct FrameStreamCallbacks {
    std::function<void(const Frame &)> frame;
    std::function<void(const Error &)> stopped;
};

// What the desktop offers for taking screenshots and recordings. One implementation
// per display server (X11 now, the Wayland portal later) and a null backend that
// explains why nothing can be captured. Created and called on one thread (the GUI
// thread, or the main thread of the smoke mode); streams deliver on their own thread.
class ScreenBackend {
public:
    virtual ~ScreenBackend() = default;

    // A short name ("x11", "null") for diagnostics and tests.
    virtual QString name() const = 0;

    // Succeeds when the display server can be reached and the screen read; this is
    // the whole of "screen-capture permission" on X11.
    virtual Result<void> preflight() = 0;

    // Monitors, the primary one first.
    virtual Result<std::vector<DisplayInfo>> displays() = 0;

    // On-screen top-level windows in stacking order, bottom first.
    virtual Result<std::vector<WindowInfo>> windows() = 0;

    // One image of a rectangle of a display, in device pixels relative to the
    // display's top-left corner.
    virtual Result<QImage> grabDisplay(quint32 displayId, const QRect &pixelRect, bool withPointer) = 0;

    // One image of a whole window, even where other windows cover it.
    virtual Result<QImage> grabWindow(quint64 windowId, bool withPointer) = 0;

    // Starts delivering frames of a display on `deliveryThread` (which must run an
    // event loop). Fails at once when the display does not exist or cannot be read.
    virtual Result<std::unique_ptr<FrameStream>> startStream(const FrameStreamRequest &request, QThread *deliveryThread,
                                                             FrameStreamCallbacks callbacks) = 0;

    // The backend for this session: X11 when an X display can be reached, otherwise
    // the null backend with the reason. The environment variable
    // TESSALOOM_SCREEN_BACKEND ("x11" or "null") forces a choice, for tests.
    static std::unique_ptr<ScreenBackend> create();
};

} // namespace tessaloom
