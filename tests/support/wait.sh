# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the end-to-end scripts: waits bounded in seconds of wall-clock time, each
# for something that can be seen from outside (a window, a file, a line), so a loaded
# machine makes a test slower, never wrong.
#
#   wait_for SECONDS COMMAND [ARGS...]   runs COMMAND every tenth of a second until it
#                                        succeeds (status 0) or SECONDS have passed (1)
#   wait_gone SECONDS COMMAND [ARGS...]  the same, until COMMAND fails
#   grown_past FILE BYTES                whether FILE holds more than BYTES bytes

# Microseconds since the epoch, from bash itself (no process per check).
now_us() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }

wait_for() {
  local seconds=$1
  shift
  local deadline=$(($(now_us) + seconds * 1000000))
  while ! "$@"; do
    (($(now_us) < deadline)) || return 1
    sleep 0.1
  done
}

wait_gone() {
  local seconds=$1
  shift
  local deadline=$(($(now_us) + seconds * 1000000))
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
