// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "platform/x11/XcbPointers.h"

#include <QByteArray>
#include <QHash>
#include <QRect>
#include <QString>

#include <memory>

namespace tessaloom::x11 {

// One connection to the X server with the extensions this backend uses looked up once.
// Each backend object and each frame stream owns its own connection, so a stream's
// worker thread never shares request sequencing with the GUI thread. Used only by the
// thread that owns it.
class XcbConnection {
public:
    // Opens the display named by DISPLAY (or `displayName` when given).
    static Result<std::unique_ptr<XcbConnection>> open(const QByteArray &displayName = {});

    xcb_connection_t *get() const { return connection_.get(); }
    xcb_screen_t *screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    // The whole root window in pixels.
    QRect screenRect() const { return QRect(0, 0, screen_->width_in_pixels, screen_->height_in_pixels); }

    bool hasShm() const { return hasShm_; }
    bool hasRandrMonitors() const { return hasRandrMonitors_; }
    bool hasXfixes() const { return hasXfixes_; }
    bool hasDamage() const { return hasDamage_; }
    bool hasComposite() const { return hasComposite_; }
    uint8_t damageFirstEvent() const { return damageFirstEvent_; }
    uint8_t xfixesFirstEvent() const { return xfixesFirstEvent_; }

    // True once the connection broke (server gone, protocol error on our side); a
    // broken connection stays broken.
    bool isBroken() const { return xcb_connection_has_error(connection_.get()) != 0; }
    // The error to pass on when the connection broke.
    Error lostError() const;
    // The error for a request the server refused; a broken connection wins.
    Error requestError(const QString &what, const xcb_generic_error_t *error) const;

    // Interned atom, cached; XCB_ATOM_NONE when the server refuses.
    xcb_atom_t atom(const char *name);
    QString atomName(xcb_atom_t atom);

private:
    XcbConnection() = default;

    ConnectionPtr connection_;
    xcb_screen_t *screen_ = nullptr;
    bool hasShm_ = false;
    bool hasRandrMonitors_ = false;
    bool hasXfixes_ = false;
    bool hasDamage_ = false;
    bool hasComposite_ = false;
    uint8_t damageFirstEvent_ = 0;
    uint8_t xfixesFirstEvent_ = 0;
    QHash<QByteArray, xcb_atom_t> atoms_;
};

} // namespace tessaloom::x11
