// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * LD_PRELOAD shim for xdg-desktop-portal-wlr 0.7.x on a GPU-less compositor.
 *
 * xdpw 0.7 refuses to start a screencast unless wlr-screencopy (v3) sends a
 * linux_dmabuf event for the frame ("wlroots: unable to receive a valid
 * format from wlr_screencopy"; upstream issue emersion/xdg-desktop-portal-wlr
 * #289). wlroots with the pixman renderer never sends it. Having no dmabuf
 * modifiers, xdpw then offers PipeWire SHM buffers only, which work fine.
 *
 * This shim wraps the listener xdpw installs on zwlr_screencopy_frame_v1 so
 * that, when a frame's buffer_done arrives without a linux_dmabuf event, the
 * SHM format/size is replayed as a linux_dmabuf event first. Nothing else
 * changes. Test-only; never ship it.
 *
 * Build: gcc -shared -fPIC -O2 -o xdpw-shm-shim.so xdpw-shm-shim.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
const char *wl_proxy_get_class(struct wl_proxy *proxy);

/* zwlr_screencopy_frame_v1 events, in protocol order (version 3). */
struct frame_listener {
    void (*buffer)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*flags)(void *, struct wl_proxy *, uint32_t);
    void (*ready)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
    void (*failed)(void *, struct wl_proxy *);
    void (*damage)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*linux_dmabuf)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
    void (*buffer_done)(void *, struct wl_proxy *);
};

static const struct frame_listener *orig; /* xdpw uses one static listener */
static uint32_t shm_fourcc, shm_w, shm_h;
static int saw_dmabuf;

static void on_buffer(void *d, struct wl_proxy *f, uint32_t fmt, uint32_t w, uint32_t h, uint32_t stride)
{
    /* wl_shm: 0 = ARGB8888, 1 = XRGB8888, anything else is a DRM fourcc. */
    shm_fourcc = fmt == 0 ? 0x34325241u /* AR24 */ : fmt == 1 ? 0x34325258u /* XR24 */ : fmt;
    shm_w = w;
    shm_h = h;
    saw_dmabuf = 0;
    orig->buffer(d, f, fmt, w, h, stride);
}

static void on_linux_dmabuf(void *d, struct wl_proxy *f, uint32_t fmt, uint32_t w, uint32_t h)
{
    saw_dmabuf = 1;
    orig->linux_dmabuf(d, f, fmt, w, h);
}

static void on_buffer_done(void *d, struct wl_proxy *f)
{
    if (!saw_dmabuf && shm_fourcc)
        orig->linux_dmabuf(d, f, shm_fourcc, shm_w, shm_h);
    orig->buffer_done(d, f);
}

static struct frame_listener wrapped;

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**impl)(void), void *data)
{
    static int (*real)(struct wl_proxy *, void (**)(void), void *);
    if (!real)
        real = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
        orig = (const struct frame_listener *)impl;
        wrapped = *orig;
        wrapped.buffer = on_buffer;
        wrapped.linux_dmabuf = on_linux_dmabuf;
        wrapped.buffer_done = on_buffer_done;
        impl = (void (**)(void)) & wrapped;
    }
    return real(proxy, impl, data);
}
