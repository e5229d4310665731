# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the end-to-end scripts: waits bounded in seconds of wall-clock time, each
# for something that can be seen from outside (a window, a file, a line), so a loaded
# machine makes a test slower, never wrong.
#
#   wait_for SECONDS COMMAND [ARGS...]   runs COMMAND every tenth of a second until it
#                                        succeeds (status 0) or SECONDS have passed (1)
#   wait_gone SECONDS COMMAND [ARGS...]  the same, until COMMAND fails
#   grown_past FILE BYTES                whether FILE holds more than BYTES bytes
#   scaled SECONDS                       SECONDS for a bound of the script's own (`timeout`)
#
# Every bound is multiplied by TESSALOOM_TIME_SCALE (a whole number, default 1), which
# the tests of an instrumented build get from CMake: the sanitizers make the program a
# few times slower, and the bounds are for a hang, not for speed.

# Microseconds since the epoch, from bash itself (no process per check).
now_us() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }

time_scale=${TESSALOOM_TIME_SCALE:-1}
if ! [[ $time_scale =~ ^[1-9][0-9]*$ ]]; then
  echo "wait.sh: TESSALOOM_TIME_SCALE must be a whole number from 1, not \"$time_scale\"" >&2
  exit 2
fi
scaled() { echo $(($1 * time_scale)); }

wait_for() {
  local seconds=$1
  shift
  local deadline=$(($(now_us) + seconds * time_scale * 1000000))
  while ! "$@"; do
    (($(now_us) < deadline)) || return 1
    sleep 0.1
  done
}

wait_gone() {
  local seconds=$1
  shift
  local deadline=$(($(now_us) + seconds * time_scale * 1000000))
  while "$@"; do
    (($(now_us) < deadline)) || return 1
    sleep 0.1
  done
}

grown_past() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -gt "$2" ]; }

# Notes on standard error how far the test has come and when, so a failure or a
# time-out shows where the time went.
step_started=$(now_us)
step() { printf '[%6.1fs] %s\n' "$(( ($(now_us) - step_started) / 100000 ))e-1" "$*" >&2; }

# X11: the ids of the visible windows whose titles match the regular expression, one per
# line (status 1 when none does). xdotool dies with an X error when a window is destroyed
# while it walks the tree, which a busy desktop does all the time, so a search cut short
# that way is run again.
x_windows() {
  local out tries=0
  while ((tries++ < 20)); do
    if out=$(xdotool search --onlyvisible --name "$1" 2>&1); then
      printf '%s\n' "$out" | grep -E '^[0-9]+$'
      return
    fi
    [[ $out == *"X Error"* ]] || return 1
  done
  return 1
}

# X11: waits up to SECONDS for a visible window whose title matches REGEX and prints the
# id of the first.   x_window SECONDS REGEX
x_window() {
  local seconds=$1 regex=$2 found=
  _x_window_found() { found=$(x_windows "$regex" | head -1) && [ -n "$found" ]; }
  wait_for "$seconds" _x_window_found || return 1
  echo "$found"
}

# Wayland (sway): swaymsg gives up when sway takes more than 3 s to answer ("Unable to
# receive IPC response", status 1), which a loaded machine makes happen. A message that
# got no answer is sent again, for up to 60 s; a refused command (status 2) is not. Only
# for messages that may arrive twice: a command whose repetition matters (create_output)
# uses `command swaymsg` and checks what it did.
swaymsg() {
  local deadline=$(($(now_us) + 60 * time_scale * 1000000)) status err
  err=$(mktemp)
  while :; do
    command swaymsg "$@" 2>"$err" && status=0 || status=$?
    if [ "$status" != 1 ] || ! grep -q "IPC" "$err" || (($(now_us) >= deadline)); then
      cat "$err" >&2
      rm -f "$err"
      return "$status"
    fi
    sleep 0.2
  done
}
