# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that need a private X server (tests/support/isolate,
# scripts/run, the recording benchmark): the one place that knows how to start Xvfb.
#
#   start_xvfb WxHxD WORKDIR
#
# Starts Xvfb with the extensions the screen backend uses, the display number chosen by
# the server itself (-displayfd, so parallel runs never collide), and waits until it
# accepts clients. On success it exports DISPLAY and sets XVFB_PID; on failure it prints
# the server's log to standard error and returns 1. The caller stops it with
# `kill "$XVFB_PID"`.
start_xvfb() {
  local screen=$1 work=$2 display=""
  rm -f "$work/displayfd"
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset +extension MIT-SHM \
    +extension DAMAGE +extension Composite +extension XFIXES +extension RANDR \
    3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
  XVFB_PID=$!
  read -r -t 20 display <"$work/displayfd" || true
  rm -f "$work/displayfd"
  if [ -z "$display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$display"
}
