#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command inside a private, headless Wayland desktop session:
#   dbus session bus + sway (wlroots headless backend, pixman renderer)
#   + pipewire + wireplumber + xdg-permission-store + xdg-document-portal
#   + xdg-desktop-portal-wlr (Screenshot, ScreenCast)
#   + xdg-desktop-portal-gtk (only for org.freedesktop.impl.portal.Access,
#     which xdg-desktop-portal 1.16 demands before it exports Screenshot)
#   + xdg-desktop-portal (the org.freedesktop.portal.* front end).
#
# Usage:  wl-stack.sh [COMMAND [ARGS...]]      (default COMMAND: bash -i)
#   The command runs with WAYLAND_DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK,
#   DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP=sway and XDG_*_HOME set
#   to private folders, and WLSTACK_DIR pointing at the session folder
#   (logs in $WLSTACK_DIR/logs). HOME is left alone.
#   Exit status is the command's (97: the stack did not come up).
#   On exit every process started here is ended by PID, and the session
#   folder is removed unless WLSTACK_KEEP=1.
#
# Env knobs:
#   WLSTACK_RES=1280x720       output size of HEADLESS-1
#   WLSTACK_BG='#336699'       solid background colour (drawn by swaybg)
#   WLSTACK_XDPW_SHIM=auto     1/0/auto: preload xdpw-shm-shim.c into
#                              xdg-desktop-portal-wlr (auto = when there is
#                              no /dev/dri/renderD*), else ScreenCast fails
#   WLSTACK_XDPW_CHOOSER=CMD   let CMD choose what a screencast shows instead of
#                              casting HEADLESS-1 unasked: xdpw's "simple"
#                              chooser runs it and casts the output it prints;
#                              a command that prints nothing or fails refuses
#   WLSTACK_TRAY=1             add a swaybar at the top whose tray is a
#                              StatusNotifierItem host (QSystemTrayIcon)
#   WLSTACK_GLOBALSHORTCUTS=kde  also serve org.freedesktop.portal.GlobalShortcuts
#                              with xdg-desktop-portal-kde + kglobalaccel5
#                              (package xdg-desktop-portal-kde)
#   WLSTACK_WINDOW_CAST=1      serve ScreenCast with window-cast.py instead of the
#                              wlr backend: it shares one window (a plain colour
#                              made by GStreamer) without asking, and a plain
#                              stand-in for HEADLESS-1
#   WLSTACK_KEEP=1             keep the folder and its logs (so does a
#                              file named "keep" that the command creates there)
#   WLSTACK_TIMEOUT=20         seconds to wait for each component
#   $WLSTACK_DIR/pids/NAME     the PID of each part the stack started (pipewire,
#                              wireplumber, xdpw, xdp, ...), for tests that end one;
#                              scripts/wayland/wl-restart.sh starts parts again
set -u

# ---- stage 1: private folders, then a private session bus ----------------
if [ -z "${WLSTACK_INNER:-}" ]; then
    export WLSTACK_INNER=1
    WLSTACK_DIR=$(mktemp -d /tmp/wlstack.XXXXXX)
    export WLSTACK_DIR
    mkdir -p "$WLSTACK_DIR"/{rt,logs,config,data,cache,state,swayhome,pids,cmds}
    chmod 0700 "$WLSTACK_DIR/rt"
    # Exported before the bus starts so D-Bus activated services see them too.
    export XDG_RUNTIME_DIR=$WLSTACK_DIR/rt
    export XDG_CONFIG_HOME=$WLSTACK_DIR/config XDG_DATA_HOME=$WLSTACK_DIR/data
    export XDG_CACHE_HOME=$WLSTACK_DIR/cache XDG_STATE_HOME=$WLSTACK_DIR/state
    export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
    unset DISPLAY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS
    # xdg-desktop-portal-wlr writes every screenshot to /tmp/out.png. Where we may,
    # the stack gets a mount table of its own, in which that path is a file of its
    # own (stage 2), so stacks side by side never read each other's pictures.
    own_mounts=()
    if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
        own_mounts=(unshare -m)
        export WLSTACK_OWN_SCREENSHOT=1
    fi
    # dbus-run-session starts a fresh session bus, runs us, then ends the bus.
    # Its dbus-daemon prints a harmless "Failed to set fd limit" line: drop it.
    exec "${own_mounts[@]}" dbus-run-session -- "$0" "$@" \
        2> >(grep --line-buffered -v 'Failed to set fd limit' >&2)
fi

# ---- stage 2: start the desktop inside that bus --------------------------
T0=$(date +%s%N)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RES=${WLSTACK_RES:-1280x720}
BG=${WLSTACK_BG:-#336699}
TIMEOUT=${WLSTACK_TIMEOUT:-20}
LOG=$WLSTACK_DIR/logs
PIDS=()
if [ "${WLSTACK_OWN_SCREENSHOT:-0}" = 1 ]; then
    [ -f /tmp/out.png ] || : >>/tmp/out.png
    : >"$WLSTACK_DIR/out.png"
    mount --bind "$WLSTACK_DIR/out.png" /tmp/out.png
fi

log() { printf '[wl-stack %5sms] %s\n' "$(( ($(date +%s%N) - T0) / 1000000 ))" "$*" >&2; }

cleanup() {
    local rc=$?
    # End our own children, newest first, by PID only.
    for (( i=${#PIDS[@]}-1; i>=0; i-- )); do
        kill -TERM "${PIDS[$i]}" 2>/dev/null
    done
    # Parts a test started again (wl-restart.sh) are ours too.
    for file in "$WLSTACK_DIR"/pids/*; do
        [ -f "$file" ] || continue
        pid=$(cat "$file")
        case " ${PIDS[*]} " in *" $pid "*) ;; *) kill -TERM "$pid" 2>/dev/null; PIDS+=("$pid") ;; esac
    done
    for pid in "${PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    # xdg-document-portal's FUSE mount, should it outlive its process.
    mountpoint -q "$XDG_RUNTIME_DIR/doc" 2>/dev/null && fusermount3 -u "$XDG_RUNTIME_DIR/doc"
    if [ "${WLSTACK_KEEP:-0}" = 1 ] || [ -e "$WLSTACK_DIR/keep" ]; then
        log "kept $WLSTACK_DIR"
    else
        rm -rf "$WLSTACK_DIR"
    fi
    exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for DESCRIPTION COMMAND...
    local what=$1; shift
    local deadline=$(( $(date +%s) + TIMEOUT ))
    until "$@" >/dev/null 2>&1; do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            log "TIMEOUT waiting for $what; logs kept in $LOG"; WLSTACK_KEEP=1; exit 97
        fi
        sleep 0.05
    done
    log "ready: $what"
}
bus_has() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}
start() {  # start LOGNAME COMMAND...   (background, PID recorded)
    local name=$1; shift
    "$@" >"$LOG/$name.log" 2>&1 &
    PIDS+=($!)
    # For tests that end one part of the desktop (PipeWire) and start it again
    # (scripts/wayland/wl-restart.sh): its PID, and its command line.
    echo $! >"$WLSTACK_DIR/pids/$name"
    printf '%q ' "$@" >"$WLSTACK_DIR/cmds/$name"
}

# -- sway
cat > "$WLSTACK_DIR/sway.cfg" <<EOF
xwayland disable
default_border none
output HEADLESS-1 resolution $RES position 0,0 bg $BG solid_color
EOF
if [ "${WLSTACK_TRAY:-0}" = 1 ]; then
    # A bar whose tray is the StatusNotifierItem host. sway's own spawn would
    # sit in sway's user namespace, where D-Bus auth fails, so sway spawns
    # 'true' and we run swaybar ourselves below.
    printf 'bar {\n  id tray\n  position top\n  swaybar_command true\n  tray_output *\n}\n' \
        >> "$WLSTACK_DIR/sway.cfg"
fi
SWAY_WRAP=()
if [ "$(id -u)" = 0 ]; then
    # sway refuses to run as root ("Unable to drop root ... refusing to
    # start"). In a new user namespace getuid() is the overflow uid, so sway
    # is satisfied, while the kernel still sees uid 0 for files: its sockets
    # land, root-owned, in our 0700 runtime folder.
    SWAY_WRAP=(unshare --user)
fi
start sway env WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    HOME="$WLSTACK_DIR/swayhome" "${SWAY_WRAP[@]}" sway -c "$WLSTACK_DIR/sway.cfg"
wait_for "sway sockets" sh -c 'ls "$XDG_RUNTIME_DIR"/wayland-? && ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock'
WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-? | head -1)")
SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
export WAYLAND_DISPLAY SWAYSOCK
wait_for "sway IPC" swaymsg -t get_outputs
dbus-update-activation-environment WAYLAND_DISPLAY SWAYSOCK
if [ "${WLSTACK_TRAY:-0}" = 1 ]; then
    start swaybar swaybar -b tray
    wait_for "swaybar tray (StatusNotifierWatcher)" bus_has org.kde.StatusNotifierWatcher
fi

# -- pipewire + wireplumber (the session manager links portal streams)
start pipewire pipewire
wait_for "pipewire socket" test -S "$XDG_RUNTIME_DIR/pipewire-0"
start wireplumber wireplumber
wait_for "wireplumber" sh -c 'pw-dump | grep -q "\"application.name\": \"WirePlumber\""'

# -- portal helpers, started by us rather than by D-Bus activation
start permission-store /usr/libexec/xdg-permission-store --replace
wait_for "permission store" bus_has org.freedesktop.impl.portal.PermissionStore
start document-portal /usr/libexec/xdg-document-portal --replace
wait_for "document portal" bus_has org.freedesktop.portal.Documents

# -- xdg-desktop-portal-wlr: cast HEADLESS-1 without asking anybody, or ask the chooser
mkdir -p "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
if [ -n "${WLSTACK_XDPW_CHOOSER:-}" ]; then
    printf '[screencast]\nchooser_type=simple\nchooser_cmd=%s\nmax_fps=30\n' "$WLSTACK_XDPW_CHOOSER" \
        > "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
else
    printf '[screencast]\noutput_name=HEADLESS-1\nchooser_type=none\nmax_fps=30\n' \
        > "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
fi
XDPW_ENV=()
if [ "${WLSTACK_XDPW_SHIM:-auto}" = 1 ] || { [ "${WLSTACK_XDPW_SHIM:-auto}" = auto ] && ! ls /dev/dri/renderD* >/dev/null 2>&1; }; then
    # No GPU: xdpw 0.7 would refuse every screencast (see xdpw-shm-shim.c).
    gcc -shared -fPIC -O2 -o "$WLSTACK_DIR/xdpw-shm-shim.so" "$HERE/xdpw-shm-shim.c" -ldl
    XDPW_ENV=(LD_PRELOAD="$WLSTACK_DIR/xdpw-shm-shim.so")
fi
start xdpw env "${XDPW_ENV[@]}" /usr/libexec/xdg-desktop-portal-wlr -l INFO \
    -c "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
wait_for "xdg-desktop-portal-wlr" bus_has org.freedesktop.impl.portal.desktop.wlr

# -- xdg-desktop-portal-gtk: the Access backend (GTK on our Wayland display)
start xdp-gtk env GDK_BACKEND=wayland NO_AT_BRIDGE=1 /usr/libexec/xdg-desktop-portal-gtk --replace
wait_for "xdg-desktop-portal-gtk" bus_has org.freedesktop.impl.portal.desktop.gtk

# -- which backend serves which portal: only what is listed here, whatever
#    else is installed (xdg-desktop-portal 1.16 reads XDG_DESKTOP_PORTAL_DIR).
export XDG_DESKTOP_PORTAL_DIR=$WLSTACK_DIR/portals
mkdir -p "$XDG_DESKTOP_PORTAL_DIR"
cp /usr/share/xdg-desktop-portal/portals/wlr.portal /usr/share/xdg-desktop-portal/portals/gtk.portal \
    "$XDG_DESKTOP_PORTAL_DIR/"
if [ "${WLSTACK_WINDOW_CAST:-0}" = 1 ]; then
    # ScreenCast from the window-sharing stand-in; the wlr backend keeps Screenshot.
    sed -i 's/org\.freedesktop\.impl\.portal\.ScreenCast;//' "$XDG_DESKTOP_PORTAL_DIR/wlr.portal"
    printf '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.windowcast\nInterfaces=org.freedesktop.impl.portal.ScreenCast;\nUseIn=sway\n' \
        > "$XDG_DESKTOP_PORTAL_DIR/windowcast.portal"
    # Debian's own Python, which has the D-Bus and GLib bindings.
    start window-cast /usr/bin/python3 "$HERE/window-cast.py"
    wait_for "window-cast.py" bus_has org.freedesktop.impl.portal.desktop.windowcast
fi
if [ "${WLSTACK_GLOBALSHORTCUTS:-}" = kde ]; then
    # Plasma 5.27's backend for GlobalShortcuts only, on kglobalaccel5; both
    # off-screen; xdp-kde serves GlobalShortcuts only if it believes it runs
    # in KDE. Nothing grabs real keys: tests fire shortcuts over D-Bus.
    printf '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kde\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=sway\n' \
        > "$XDG_DESKTOP_PORTAL_DIR/kde-globalshortcuts.portal"
    start kglobalaccel env QT_QPA_PLATFORM=offscreen kglobalaccel5
    wait_for "kglobalaccel5" bus_has org.kde.kglobalaccel
    start xdp-kde env QT_QPA_PLATFORM=offscreen XDG_CURRENT_DESKTOP=KDE /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
    wait_for "xdg-desktop-portal-kde" bus_has org.freedesktop.impl.portal.desktop.kde
fi

# -- the front end
start xdp /usr/libexec/xdg-desktop-portal --verbose --replace
wait_for "xdg-desktop-portal" bus_has org.freedesktop.portal.Desktop

log "stack up: WAYLAND_DISPLAY=$WAYLAND_DISPLAY XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"
if [ $# -eq 0 ]; then set -- bash -i; fi
"$@"
