// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11Windows.h"

#include <QList>
#include <QMargins>

#include <algorithm>
#include <cstring>

namespace tessaloom::x11 {

namespace {

using PropertyCookie = xcb_get_property_cookie_t;

// `longs` counts 32-bit units, so the default bounds a value at 4096 bytes. Longer values come
// back cut short, since only offset 0 is ever asked for.
PropertyCookie requestProperty(XcbConnection &c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                               uint32_t longs = 1024)
{
    return xcb_get_property(c.get(), 0, window, property, type, 0, longs);
}

// The property's value, or nothing when the window does not have it.
std::optional<QByteArray> propertyBytes(XcbConnection &c, PropertyCookie cookie)
{
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c.get(), cookie, nullptr));
    // A reply of type None means the window lacks the property. A failed request is treated the
    // same way.
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

std::vector<xcb_window_t> windowList(XcbConnection &c, xcb_window_t root, xcb_atom_t property)
{
    std::vector<xcb_window_t> windows;
    if (property == XCB_ATOM_NONE)
        return windows;
    // A window list is read up to 65536 32-bit values, each of them one window id.
    const auto bytes = propertyBytes(c, requestProperty(c, root, property, XCB_ATOM_WINDOW, 1 << 16));
    if (!bytes)
        return windows;
    // Only whole ids are kept; trailing bytes too few for one id are dropped.
    windows.resize(size_t(bytes->size()) / sizeof(xcb_window_t));
    std::memcpy(windows.data(), bytes->constData(), windows.size() * sizeof(xcb_window_t));
    return windows;
}

// The requests for one window's properties, sent together before any reply is read.
struct PropertyRequests {
    PropertyCookie netName, name, wmClass, pid, wmState, windowType;
    xcb_atom_t desktopType;

    // The constructor sends six property requests without waiting, and read() collects their
    // replies. Many PropertyRequests built in a row therefore keep their requests in flight
    // together. Atom names go through atom(), which waits on the server only the first time a name
    // is seen.
    PropertyRequests(XcbConnection &c, xcb_window_t w)
        : netName(requestProperty(c, w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"))),
          name(requestProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY)),
          wmClass(requestProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)),
          pid(requestProperty(c, w, c.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL)),
          wmState(requestProperty(c, w, c.atom("WM_STATE"), XCB_ATOM_ANY, 2)),
          windowType(requestProperty(c, w, c.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32)),
          desktopType(c.atom("_NET_WM_WINDOW_TYPE_DESKTOP"))
    {}

    // Fills `window` from the replies; returns whether the window has WM_STATE.
    bool read(XcbConnection &c, ClientWindow &window)
    {
        if (auto types = propertyBytes(c, windowType)) {
            const auto *atoms = reinterpret_cast<const xcb_atom_t *>(types->constData());
            // The type list holds 32-bit atoms. The window counts as a desktop when any of them is
            // the desktop type.
            window.isDesktop = std::find(atoms, atoms + types->size() / 4, desktopType) != atoms + types->size() / 4;
        }
        // _NET_WM_NAME wins; WM_NAME only fills a title that is still empty.
        if (auto title = propertyBytes(c, netName))
            window.title = QString::fromUtf8(*title);
        // WM_NAME is Latin-1 STRING by the book; UTF8_STRING and compound text show up
        // too, and UTF-8 decoding is the better guess for them.
        if (auto title = propertyBytes(c, name); title && !window.title)
            window.title = QString::fromUtf8(*title);
        if (auto classes = propertyBytes(c, wmClass)) {
            // "instance\0Class\0": the class names the application.
            const QList<QByteArray> parts = classes->split('\0');
            // The class part is used, or the instance part when the class is missing or empty. For
            // example, "xterm\0XTerm\0" splits into "xterm", "XTerm" and "", and gives "XTerm".
            const QByteArray &applicationClass = parts.size() >= 2 && !parts[1].isEmpty() ? parts[1] : parts[0];
            if (!applicationClass.isEmpty())
                window.applicationName = QString::fromLocal8Bit(applicationClass);
        }
        // The pid is read from the first four bytes as a 32-bit CARDINAL. A shorter value leaves
        // processId unset.
        if (auto pidBytes = propertyBytes(c, pid); pidBytes && pidBytes->size() >= 4) {
            quint32 value = 0;
            std::memcpy(&value, pidBytes->constData(), 4);
            window.processId = qint64(value);
        }
        // WM_STATE is only checked for presence; its contents are not read.
        return propertyBytes(c, wmState).has_value();
    }
};

struct Placement {
    bool viewable = false;
    bool inputOutput = false;
    bool overrideRedirect = false;
    QRect rect;
};

// Attributes, geometry and root position of each window, with all requests in flight
// at once: a desktop with a hundred windows costs three round trips, not three hundred.
std::vector<Placement> placements(XcbConnection &c, const std::vector<xcb_window_t> &windows)
{
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    std::vector<xcb_translate_coordinates_cookie_t> positions;
    for (xcb_window_t w : windows) {
        attributes.push_back(xcb_get_window_attributes(c.get(), w));
        geometries.push_back(xcb_get_geometry(c.get(), w));
        positions.push_back(xcb_translate_coordinates(c.get(), w, c.root(), 0, 0));
    }
    // A window whose attributes, geometry or position could not be read keeps the default
    // Placement. That default is not viewable, so every caller skips the window.
    std::vector<Placement> result(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        XcbPtr<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c.get(), attributes[i], nullptr));
        XcbPtr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c.get(), geometries[i], nullptr));
        XcbPtr<xcb_translate_coordinates_reply_t> p(xcb_translate_coordinates_reply(c.get(), positions[i], nullptr));
        if (!a || !g || !p)
            continue;
        result[i].viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
        result[i].inputOutput = a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        result[i].overrideRedirect = a->override_redirect != 0;
        // The origin comes from translate_coordinates, which is in root coordinates. Geometry
        // supplies only the size.
        result[i].rect = QRect(p->dst_x, p->dst_y, g->width, g->height);
    }
    return result;
}

// _NET_FRAME_EXTENTS: left, right, top, bottom.
QMargins frameExtents(XcbConnection &c, xcb_window_t window)
{
    const auto bytes = propertyBytes(c, requestProperty(c, window, c.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4));
    if (!bytes || bytes->size() < 16)
        return {};
    quint32 v[4];
    std::memcpy(v, bytes->constData(), 16);
    // The extents come in the order left, right, top, bottom, and QMargins wants left, top, right,
    // bottom. So values 2, 2, 30, 4 give left 2, top 30, right 2, bottom 4.
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

std::vector<ClientWindow> managedWindows(XcbConnection &c, const std::vector<xcb_window_t> &clients)
{
    // The placement replies are all read before any property request goes out. After that, every
    // window's property requests are sent before the first is read.
    const auto where = placements(c, clients);
    std::vector<PropertyRequests> requests;
    requests.reserve(clients.size());
    for (xcb_window_t w : clients)
        requests.emplace_back(c, w);
    std::vector<ClientWindow> result;
    for (size_t i = 0; i < clients.size(); ++i) {
        ClientWindow window;
        window.id = clients[i];
        // Each window's replies are read before the viewable and desktop checks, so no sent
        // request is left with its reply uncollected.
        requests[i].read(c, window);
        if (!where[i].viewable)
            continue;
        if (window.isDesktop)
            continue;
        // Frame extents are fetched one window at a time, and only for the windows that are kept.
        window.frame = where[i].rect.marginsAdded(frameExtents(c, clients[i]));
        result.push_back(std::move(window));
    }
    return result;
}

std::vector<xcb_window_t> children(XcbConnection &c, xcb_window_t parent)
{
    // A failed query reads as a window without children.
    XcbPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), parent), nullptr));
    if (!tree)
        return {};
    const xcb_window_t *first = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(first, first + xcb_query_tree_children_length(tree.get()));
}

std::vector<ClientWindow> unmanagedWindows(XcbConnection &c)
{
    // The tree query lists the root's children bottom first, matching the stacking order of the
    // managed list.
    const auto topLevels = children(c, c.root());
    const auto where = placements(c, topLevels);
    std::vector<ClientWindow> result;
    for (size_t i = 0; i < topLevels.size(); ++i) {
        // Unmapped, InputOnly and override-redirect windows are left out.
        if (!where[i].viewable || !where[i].inputOutput || where[i].overrideRedirect)
            continue;
        ClientWindow window;
        window.id = topLevels[i];
        window.frame = where[i].rect;
        // Here each window's requests are sent and read at once, one round trip per window.
        // Properties fill in after the frame is set from the placement.
        const bool hasState = PropertyRequests(c, topLevels[i]).read(c, window);
        if (!hasState) {
            // A frame drawn by someone else: the client inside carries WM_STATE.
            for (xcb_window_t child : children(c, topLevels[i])) {
                ClientWindow inner;
                // The first child with WM_STATE supplies the properties. Its title, application
                // and pid replace the frame window's where the child has them, and its desktop
                // flag always wins.
                if (PropertyRequests(c, child).read(c, inner)) {
                    window.isDesktop = inner.isDesktop;
                    window.title = inner.title ? inner.title : window.title;
                    window.applicationName = inner.applicationName ? inner.applicationName : window.applicationName;
                    window.processId = inner.processId ? inner.processId : window.processId;
                    break;
                }
            }
        }
        if (!window.isDesktop)
            result.push_back(std::move(window));
    }
    return result;
}

} // namespace

Result<std::vector<ClientWindow>> readClientWindows(XcbConnection &connection)
{
    // The stacking list is preferred for its bottom-first order. When it is empty or missing,
    // _NET_CLIENT_LIST is used, and with neither list the root's children are walked directly.
    auto clients = windowList(connection, connection.root(), connection.atom("_NET_CLIENT_LIST_STACKING"));
    if (clients.empty())
        clients = windowList(connection, connection.root(), connection.atom("_NET_CLIENT_LIST"));
    auto windows = clients.empty() ? unmanagedWindows(connection) : managedWindows(connection, clients);
    // The helpers treat failed replies as missing data. A broken connection is checked once, here,
    // and turns the whole result into an error.
    if (connection.isBroken())
        return fail(connection.lostError());
    return windows;
}

xcb_window_t topLevelOf(XcbConnection &connection, xcb_window_t window)
{
    xcb_window_t current = window;
    // Walks up parent by parent until the parent is the root. For a client C reparented into a
    // frame F, C's parent is F, so current becomes F; F's parent is the root, so F is returned.
    // The root itself, a failed query and more than 64 levels all give 0.
    for (int depth = 0; depth < 64; ++depth) {
        XcbPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), current), nullptr));
        if (!tree)
            return 0;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            return current == tree->root ? 0 : current;
        current = tree->parent;
    }
    return 0;
}

} // namespace tessaloom::x11
