// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/XcbConnection.h"

#include "platform/x11/X11Error.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace tessaloom::x11 {

namespace {

QString connectionErrorText(int code)
{
    // Turns xcb's connection-closed codes into user text. Any other code, plain XCB_CONN_ERROR
    // included, gets the generic message.
    switch (code) {
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
        return QStringLiteral("The X server does not support an extension this program needs.");
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        return QStringLiteral("Not enough memory for the connection to the X server.");
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
        return QStringLiteral("A request to the X server was too long.");
    case XCB_CONN_CLOSED_PARSE_ERR:
        return QStringLiteral("The X display name could not be parsed.");
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return QStringLiteral("The X display has no such screen.");
    default:
        return QStringLiteral("The connection to the X server was closed.");
    }
}

} // namespace

Result<std::unique_ptr<XcbConnection>> XcbConnection::open(const QByteArray &displayName)
{
    // An empty name falls back to DISPLAY. When that is empty too, there is no display to open.
    const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
    if (name.isEmpty())
        return fail(
            x11Error(X11ErrorCode::noDisplay, QStringLiteral("No X display could be opened (DISPLAY is not set).")));

    int screenNumber = 0;
    // xcb_connect returns a connection object even when it fails. The failure shows only through
    // xcb_connection_has_error.
    ConnectionPtr connection(xcb_connect(name.constData(), &screenNumber));
    if (const int code = xcb_connection_has_error(connection.get()))
        return fail(
            x11Error(X11ErrorCode::noDisplay, QStringLiteral("No X display could be opened (%1): %2")
                                                  .arg(QString::fromLocal8Bit(name), connectionErrorText(code))));

    std::unique_ptr<XcbConnection> result(new XcbConnection);
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // The roots iterator is stepped to the screen named in the display string. A screen number
    // past the end of the list fails as an invalid screen.
    for (int i = 0; i < screenNumber && iterator.rem; ++i)
        xcb_screen_next(&iterator);
    if (!iterator.rem)
        return fail(x11Error(X11ErrorCode::noDisplay, connectionErrorText(XCB_CONN_CLOSED_INVALID_SCREEN)));
    result->screen_ = iterator.data;

    xcb_connection_t *c = connection.get();
    // Prefetching sends all five QueryExtension requests at once. The xcb_get_extension_data calls
    // below then wait on replies that are already in flight.
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_composite_id);

    // Version negotiation is required before XFixes, Damage and Composite requests are
    // accepted; all five queries go out before the first reply is awaited.
    const auto *shm = xcb_get_extension_data(c, &xcb_shm_id);
    const auto *randr = xcb_get_extension_data(c, &xcb_randr_id);
    const auto *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    const auto *damage = xcb_get_extension_data(c, &xcb_damage_id);
    const auto *composite = xcb_get_extension_data(c, &xcb_composite_id);

    const bool shmPresent = shm && shm->present;
    const bool randrPresent = randr && randr->present;
    const bool xfixesPresent = xfixes && xfixes->present;
    const bool damagePresent = damage && damage->present;
    const bool compositePresent = composite && composite->present;

    xcb_shm_query_version_cookie_t shmCookie{};
    xcb_randr_query_version_cookie_t randrCookie{};
    xcb_xfixes_query_version_cookie_t xfixesCookie{};
    xcb_damage_query_version_cookie_t damageCookie{};
    xcb_composite_query_version_cookie_t compositeCookie{};
    // Version queries go out only for present extensions. The cookies of absent ones stay zeroed
    // and are never read.
    if (shmPresent)
        shmCookie = xcb_shm_query_version(c);
    if (randrPresent)
        randrCookie = xcb_randr_query_version(c, 1, 5);
    if (xfixesPresent)
        xfixesCookie = xcb_xfixes_query_version(c, 4, 0);
    if (damagePresent)
        damageCookie = xcb_damage_query_version(c, 1, 1);
    if (compositePresent)
        compositeCookie = xcb_composite_query_version(c, 0, 2);

    if (shmPresent) {
        XcbPtr<xcb_shm_query_version_reply_t> reply(xcb_shm_query_version_reply(c, shmCookie, nullptr));
        result->hasShm_ = reply != nullptr;
    }
    if (randrPresent) {
        XcbPtr<xcb_randr_query_version_reply_t> reply(xcb_randr_query_version_reply(c, randrCookie, nullptr));
        // Monitor queries need RandR 1.5. A server answering 1.4 leaves hasRandrMonitors_ false,
        // and readMonitors() then uses the whole screen.
        result->hasRandrMonitors_ =
            reply && (reply->major_version > 1 || (reply->major_version == 1 && reply->minor_version >= 5));
    }
    if (xfixesPresent) {
        XcbPtr<xcb_xfixes_query_version_reply_t> reply(xcb_xfixes_query_version_reply(c, xfixesCookie, nullptr));
        result->hasXfixes_ = reply && reply->major_version >= 2;
        // first_event is the base of the extension's event codes; each of its events is that base
        // plus a fixed offset.
        result->xfixesFirstEvent_ = xfixes->first_event;
    }
    if (damagePresent) {
        XcbPtr<xcb_damage_query_version_reply_t> reply(xcb_damage_query_version_reply(c, damageCookie, nullptr));
        result->hasDamage_ = reply != nullptr;
        result->damageFirstEvent_ = damage->first_event;
    }
    if (compositePresent) {
        XcbPtr<xcb_composite_query_version_reply_t> reply(
            xcb_composite_query_version_reply(c, compositeCookie, nullptr));
        // Composite must be at least 0.2: 0.1 fails, while 0.2 and 1.0 pass.
        result->hasComposite_ = reply && (reply->major_version > 0 || reply->minor_version >= 2);
    }

    result->connection_ = std::move(connection);
    // A connection that broke during these queries is reported as lost instead of being returned.
    if (result->isBroken())
        return fail(result->lostError());
    return result;
}

Error XcbConnection::lostError() const
{
    // When the connection shows no error code, the text falls back to the generic message for
    // XCB_CONN_ERROR.
    const int code = xcb_connection_has_error(connection_.get());
    return x11Error(X11ErrorCode::connectionLost, QStringLiteral("The display server stopped screen capture: %1")
                                                      .arg(connectionErrorText(code ? code : XCB_CONN_ERROR)));
}

Error XcbConnection::requestError(const QString &what, const xcb_generic_error_t *error) const
{
    // A broken connection takes precedence over the request's own error.
    if (isBroken())
        return lostError();
    return x11Error(X11ErrorCode::requestFailed,
                    error ? QStringLiteral("%1 failed (X error %2).").arg(what).arg(error->error_code)
                          : QStringLiteral("%1 failed.").arg(what));
}

xcb_atom_t XcbConnection::atom(const char *name)
{
    const QByteArray key(name);
    // Atoms are cached by name, and the 0 passed below creates an atom that does not exist yet.
    // Only successful lookups are stored, so a failure returns XCB_ATOM_NONE and is asked again
    // next time.
    if (auto found = atoms_.constFind(key); found != atoms_.cend())
        return *found;
    XcbPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(get(), xcb_intern_atom(get(), 0, uint16_t(key.size()), key.constData()), nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    if (reply)
        atoms_.insert(key, value);
    return value;
}

QString XcbConnection::atomName(xcb_atom_t atom)
{
    // Names are not cached. A failed lookup returns an empty string.
    XcbPtr<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(get(), xcb_get_atom_name(get(), atom), nullptr));
    if (!reply)
        return {};
    return QString::fromUtf8(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

} // namespace tessaloom::x11
