// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/x11/XcbConnection.h"

#include <QImage>
#include <QPoint>

namespace tessaloom::x11 {

// The pointer as the X server currently shows it (XFixes cursor image), to be drawn
// into grabbed images; the server leaves the pointer out of every grab. Owned and used
// by one thread.
class PointerImage {
public:
    explicit PointerImage(XcbConnection &connection) : connection_(connection) {}

    // Asks the server where the pointer is and what it looks like. Returns true when
    // position or shape changed since the last call (always true the first time).
    // Without XFixes there is no pointer to show and this returns false.
    bool update();

    // Asks only where the pointer is, keeping the shape of the last update(); cheaper
    // for polling when the shape is known not to have changed (XFixes tells shape
    // changes through CursorNotify events). Returns true when the position changed.
    bool updatePosition();

    // Draws the pointer, as of the last update(), onto `image` whose top-left corner
    // lies at `origin` in root-window pixels.
    void drawOnto(QImage &image, QPoint origin) const;

    // Where the pointer image covers the root window (empty before the first update).
    QRect bounds() const { return known_ ? QRect(position_ - hotSpot_, shape_.size()) : QRect(); }

private:
    XcbConnection &connection_;
    QImage shape_;
    QPoint hotSpot_;
    QPoint position_;
    quint32 serial_ = 0;
    bool known_ = false;
};

} // namespace tessaloom::x11
