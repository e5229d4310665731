#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts parts of a scripts/wayland/wl-stack.sh desktop again, in the order given,
# each with the command line the stack started it with, after ending the running one
# by its PID (if it still runs). The stack ends the new processes when it ends.
#   wl-restart.sh NAME...     (pipewire, wireplumber, xdpw, xdp, ...)
# Run from inside the stack (WLSTACK_DIR set). Waits up to WLSTACK_TIMEOUT (20) s for
# each part: PipeWire's socket, WirePlumber in PipeWire's graph, a portal's bus name.
set -u
: "${WLSTACK_DIR:?run inside scripts/wayland/wl-stack.sh}"
source "$(dirname "$0")/../../tests/support/wait.sh"
limit=${WLSTACK_TIMEOUT:-20}
bus_has() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}
running() { kill -0 "$1" 2>/dev/null; }
for name in "$@"; do
    command=$WLSTACK_DIR/cmds/$name
    [ -f "$command" ] || { echo "wl-restart: no part named $name" >&2; exit 2; }
    old=$(cat "$WLSTACK_DIR/pids/$name")
    if running "$old"; then
        kill -TERM "$old"
        wait_gone "$limit" running "$old" || kill -KILL "$old"
    fi
    # (exec: the PID recorded is the part's own, not that of a shell around it.)
    eval "exec $(cat "$command")" >>"$WLSTACK_DIR/logs/$name.log" 2>&1 &
    echo $! >"$WLSTACK_DIR/pids/$name"
    case $name in
    pipewire) rm -f "$XDG_RUNTIME_DIR/pipewire-0.lock"
              wait_for "$limit" test -S "$XDG_RUNTIME_DIR/pipewire-0" ;;
    wireplumber) wait_for "$limit" sh -c 'pw-dump | grep -q "\"application.name\": \"WirePlumber\""' ;;
    xdpw) wait_for "$limit" bus_has org.freedesktop.impl.portal.desktop.wlr ;;
    xdp) wait_for "$limit" bus_has org.freedesktop.portal.Desktop ;;
    *) sleep 0 ;;
    esac || { echo "wl-restart: $name did not come back" >&2; exit 1; }
done
