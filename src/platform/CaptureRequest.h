// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>

#include <chrono>
#include <optional>

namespace tessaloom {

// What the user asked to capture: a dragged region, a window or a whole display.
enum class CaptureMode { region, window, display };

// One screenshot asked of a screen backend. Either a target we chose ourselves (a
// rectangle of a display, a window), which needs a backend that lists displays or
// windows, or the user's choice in the backend's own picker, offering `mode`.
struct CaptureRequest {
    enum class Target { displayArea, window, userChoice };

    Target target = Target::displayArea;
    // displayArea: the display and the rectangle of it in its device pixels, relative
    // to its top-left corner.
    quint32 displayId = 0;
    QRect pixelRect;
    // window: the window, captured whole, even where other windows cover it.
    quint64 windowId = 0;
    // userChoice: what the picker offers.
    CaptureMode mode = CaptureMode::display;
    // Whether the pointer is drawn into the image.
    bool withPointer = false;
    // Set when our own windows have just left the screen (they were hidden for this
    // capture): a picture of the screen the backend kept from before may still show
    // them. Backends that read the screen when asked can ignore it.
    std::optional<std::chrono::steady_clock::time_point> changedAt;

    static CaptureRequest displayArea(quint32 displayId, const QRect &pixelRect)
    {
        CaptureRequest request;
        request.displayId = displayId;
        request.pixelRect = pixelRect;
        return request;
    }
    static CaptureRequest window(quint64 windowId)
    {
        CaptureRequest request;
        request.target = Target::window;
        request.windowId = windowId;
        return request;
    }
    static CaptureRequest userChoice(CaptureMode mode)
    {
        CaptureRequest request;
        request.target = Target::userChoice;
        request.mode = mode;
        return request;
    }

    // The same capture asked for, whenever the screen last changed.
    bool operator==(const CaptureRequest &other) const
    {
        return target == other.target && displayId == other.displayId && pixelRect == other.pixelRect
               && windowId == other.windowId && mode == other.mode && withPointer == other.withPointer;
    }
};

} // namespace tessaloom
