// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An X client for benchmarks that time the running application as a user meets it, on
// the X server of $DISPLAY without a window manager (so every top-level window is a
// child of the root): it watches windows being mapped and unmapped, closes them as a
// window manager's close button does, and types and clicks through XTest. Used from
// the benchmark's one thread.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <thread>

extern char **environ;

namespace tessaloom::bench {

using Clock = std::chrono::steady_clock;

struct Free {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

[[noreturn]] inline void die(const char *what)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::exit(1);
}

class XDisplay {
public:
    XDisplay()
    {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_))
            die("cannot connect to the X server");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        netWmName_ = atom("_NET_WM_NAME");
        utf8_ = atom("UTF8_STRING");
        protocols_ = atom("WM_PROTOCOLS");
        deleteWindow_ = atom("WM_DELETE_WINDOW");
        xcb_flush(connection_);
    }
    ~XDisplay() { xcb_disconnect(connection_); }

    std::string name(xcb_window_t window)
    {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, netWmName_, utf8_, 0, 256), nullptr));
        if (!reply)
            return {};
        return {static_cast<const char *>(xcb_get_property_value(reply.get())),
                size_t(xcb_get_property_value_length(reply.get()))};
    }

    // The mapped top-level window whose name starts with `prefix`, if there is one now.
    std::optional<xcb_window_t> findMapped(const std::string &prefix)
    {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (!tree)
            return std::nullopt;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && name(children[i]).starts_with(prefix))
                return children[i];
        }
        return std::nullopt;
    }

    // Waits for a top-level window whose name starts with `prefix` to be mapped; returns
    // it and the moment its MapNotify arrived.
    std::pair<xcb_window_t, Clock::time_point> waitForMap(const std::string &prefix)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            Reply<xcb_generic_event_t> event(xcb_poll_for_event(connection_));
            if (!event) {
                if (xcb_connection_has_error(connection_))
                    die("lost the X server");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
                continue;
            const auto when = Clock::now();
            const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t *>(event.get())->window;
            if (name(window).starts_with(prefix))
                return {window, when};
        }
        die(("no window named " + prefix + " was mapped within 20 s").c_str());
    }

    void waitForUnmap(xcb_window_t window)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            Reply<xcb_generic_event_t> event(xcb_poll_for_event(connection_));
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const int type = event->response_type & 0x7f;
            if (type == XCB_UNMAP_NOTIFY && reinterpret_cast<xcb_unmap_notify_event_t *>(event.get())->window == window)
                return;
            if (type == XCB_DESTROY_NOTIFY
                && reinterpret_cast<xcb_destroy_notify_event_t *>(event.get())->window == window)
                return;
        }
        die("a closed window stayed on the screen");
    }

    // Closes the window named `name` once it is mapped (waiting up to 10 s for it), so
    // that it is off the screen when the timing starts.
    void closeOnceMapped(const std::string &name)
    {
        for (int i = 0; i < 200; ++i) {
            if (auto window = findMapped(name)) {
                close(*window);
                waitForUnmap(*window);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Asks a window to close, as a window manager's close button does.
    void close(xcb_window_t window)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols_;
        message.data.data32[0] = deleteWindow_;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        xcb_flush(connection_);
    }

    void move(int x, int y)
    {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(x), int16_t(y), 0);
        xcb_flush(connection_);
    }
    // Presses or releases the key with `keycode`.
    void key(xcb_keycode_t keycode, bool press)
    {
        xcb_test_fake_input(connection_, uint8_t(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE), keycode, XCB_CURRENT_TIME,
                            root_, 0, 0, 0);
        xcb_flush(connection_);
    }
    // The first key code that carries `keysym` unshifted, or 0.
    xcb_keycode_t keycodeOf(xcb_keysym_t keysym)
    {
        const xcb_setup_t *setup = xcb_get_setup(connection_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, uint8_t(count)), nullptr));
        if (!mapping)
            return 0;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        for (int i = 0; i < count; ++i)
            if (syms[i * mapping->keysyms_per_keycode] == keysym)
                return xcb_keycode_t(setup->min_keycode + i);
        return 0;
    }
    void button(bool press)
    {
        xcb_test_fake_input(connection_, uint8_t(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE), 1, XCB_CURRENT_TIME,
                            root_, 0, 0, 0);
        xcb_flush(connection_);
    }

private:
    xcb_atom_t atom(const char *name)
    {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t netWmName_ = 0, utf8_ = 0, protocols_ = 0, deleteWindow_ = 0;
};

inline pid_t start(const char *program, const char *argument)
{
    pid_t pid = 0;
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        die("cannot start the command");
    return pid;
}

inline double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

} // namespace tessaloom::bench
