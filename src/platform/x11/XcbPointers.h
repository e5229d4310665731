// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tessaloom::x11 {

// Replies, events and errors of XCB are malloc'ed blocks that the caller frees.
struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};

template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

} // namespace tessaloom::x11

namespace tessaloom::x11 {

// A server-side object the client created (a damage object, a pixmap ...), freed on the
// server when dropped unless the connection is already gone.
class ServerResource {
public:
    using Free = xcb_void_cookie_t (*)(xcb_connection_t *, uint32_t);

    ServerResource() = default;
    ServerResource(xcb_connection_t *connection, uint32_t id, Free free) : connection_(connection), id_(id), free_(free)
    {}
    ServerResource(ServerResource &&other) noexcept { *this = std::move(other); }
    ServerResource &operator=(ServerResource &&other) noexcept
    {
        if (this != &other) {
            reset();
            connection_ = other.connection_;
            id_ = other.id_;
            free_ = other.free_;
            other.id_ = 0;
        }
        return *this;
    }
    ~ServerResource() { reset(); }

    uint32_t id() const { return id_; }
    explicit operator bool() const { return id_ != 0; }

    void reset()
    {
        if (id_ && connection_ && !xcb_connection_has_error(connection_))
            free_(connection_, id_);
        id_ = 0;
    }

private:
    xcb_connection_t *connection_ = nullptr;
    uint32_t id_ = 0;
    Free free_ = nullptr;
};

} // namespace tessaloom::x11
