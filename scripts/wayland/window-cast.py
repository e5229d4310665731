#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A screen cast backend for xdg-desktop-portal that shares windows, for tests.

The wlroots backend of this stack shares whole outputs only; desktops whose backends
share single windows let the user pick one in their own dialog. This stands in for
such a backend: it offers the window source type, "picks" a window without asking
(an empty window of one colour, made by GStreamer's test source into PipeWire), and
casts it until the session closes. Asked for a monitor, it casts a plain 1280x720
one of #336699 at 0,0 the same way.

  window-cast.py           serves org.freedesktop.impl.portal.desktop.windowcast

WLSTACK_WINDOW_COLOUR (RRGGBB, default cc3311) and WLSTACK_WINDOW_SIZE (default
640x480) shape the window.
"""

import json
import os
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.windowcast"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
CAST = "org.freedesktop.impl.portal.ScreenCast"
SESSION = "org.freedesktop.impl.portal.Session"
MONITOR_SOURCE, WINDOW_SOURCE = 1, 2
CURSOR_HIDDEN, CURSOR_EMBEDDED = 1, 2

COLOUR = os.environ.get("WLSTACK_WINDOW_COLOUR", "cc3311")
WIDTH, HEIGHT = (int(part) for part in os.environ.get("WLSTACK_WINDOW_SIZE", "640x480").split("x"))


def log(text):
    print(f"window-cast: {text}", file=sys.stderr, flush=True)


def node_named(name):
    """The PipeWire id of the node called `name`, or None."""
    dump = subprocess.run(["pw-dump"], capture_output=True, text=True, check=False).stdout
    for item in json.loads(dump or "[]"):
        props = item.get("info", {}).get("props", {})
        if item.get("type") == "PipeWire:Interface:Node" and props.get("node.name") == name:
            return item["id"]
    return None


class Session(dbus.service.Object):
    def __init__(self, bus, path, sessions):
        super().__init__(bus, path)
        self.path = path
        self.sessions = sessions
        self.source = None
        self.types = WINDOW_SOURCE

    def start_source(self, colour, width, height):
        name = "windowcast-" + self.path.rsplit("/", 1)[-1]
        self.source = subprocess.Popen(
            ["gst-launch-1.0", "-q", "videotestsrc", "pattern=solid-color",
             f"foreground-color=0xff{colour}", "is-live=true", "!",
             f"video/x-raw,format=BGRx,width={width},height={height},framerate=30/1", "!",
             "pipewiresink", "mode=provide",
             f"stream-properties=props,node.name={name},media.class=Video/Source"])
        for _ in range(100):
            node = node_named(name)
            if node is not None:
                return node
            time.sleep(0.05)
        raise RuntimeError("the window's PipeWire node did not appear")

    def end(self):
        if self.source:
            self.source.terminate()
            self.source.wait()
            self.source = None
        self.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        log(f"session {self.path} closed")
        self.end()

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass


class WindowCast(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus
        self.sessions = {}

    @dbus.service.method(CAST, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        self.sessions[str(session_handle)] = Session(self.bus, session_handle, self.sessions)
        return dbus.UInt32(0), dbus.Dictionary({"session_id": str(session_handle)}, signature="sv")

    @dbus.service.method(CAST, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectSources(self, handle, session_handle, app_id, options):
        session = self.sessions.get(str(session_handle))
        if session is None:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        session.types = int(options.get("types", MONITOR_SOURCE))
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(CAST, in_signature="oossa{sv}", out_signature="ua{sv}")
    def Start(self, handle, session_handle, app_id, parent_window, options):
        session = self.sessions.get(str(session_handle))
        if session is None:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        properties = {}
        if session.types & WINDOW_SOURCE:
            node = session.start_source(COLOUR, WIDTH, HEIGHT)
            properties["source_type"] = dbus.UInt32(WINDOW_SOURCE)
            properties["size"] = dbus.Struct((dbus.Int32(WIDTH), dbus.Int32(HEIGHT)), signature="ii")
        else:
            node = session.start_source("336699", 1280, 720)
            properties["source_type"] = dbus.UInt32(MONITOR_SOURCE)
            properties["position"] = dbus.Struct((dbus.Int32(0), dbus.Int32(0)), signature="ii")
            properties["size"] = dbus.Struct((dbus.Int32(1280), dbus.Int32(720)), signature="ii")
        log(f"casting sources of types {session.types} as node {node}")
        stream = dbus.Struct((dbus.UInt32(node), dbus.Dictionary(properties, signature="sv")),
                             signature="ua{sv}")
        results = {"streams": dbus.Array([stream], signature="(ua{sv})")}
        return dbus.UInt32(0), dbus.Dictionary(results, signature="sv")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != CAST:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary({
            "AvailableSourceTypes": dbus.UInt32(MONITOR_SOURCE | WINDOW_SOURCE),
            "AvailableCursorModes": dbus.UInt32(CURSOR_HIDDEN | CURSOR_EMBEDDED),
            "version": dbus.UInt32(4),
        }, signature="sv")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    cast = WindowCast(bus)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    for session in list(cast.sessions.values()):
        session.end()
    del name


if __name__ == "__main__":
    main()
