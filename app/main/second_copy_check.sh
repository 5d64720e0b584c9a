#!/usr/bin/env bash
# Starts the real program twice on a virtual desktop without a session bus, where the
# second start cannot be handed over: the second copy must end at once with a line saying
# why, opening no window and leaving the first one running; once the first has ended, the
# next start runs.
# Usage: second_copy_check.sh PROGRAM
set -euo pipefail

if [ "${LVX_ON_OWN_SCREEN:-}" != 1 ]; then
  export LVX_ON_OWN_SCREEN=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

program=$1
work=$(mktemp -d /tmp/lvx-second.XXXXXX)
export XDG_DATA_HOME="$work/data" LVX_NO_ACCOUNT=1 PATH=/usr/bin:/bin
# A bus address that leads nowhere: the desktop has no session bus.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/*.log; do
    echo "--- $(basename "$log")" >&2
    tail -n 20 "$log" >&2 || true
  done
  exit 1
}

windows() { xwininfo -root -tree | grep -c '"Lorvane Vudev": (' || true; }

start_and_wait_for_window() {
  "$program" >"$work/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 600); do
    [ "$(windows)" = 1 ] && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || fail "the $1 copy ended early"
    sleep 0.1
  done
  fail "the $1 copy showed no window"
}

start_and_wait_for_window first
first=${pids[-1]}

code=0
timeout 30 "$program" >"$work/second.log" 2>&1 || code=$?
[ "$code" != 124 ] || fail "the second copy kept running beside the first"
[ "$code" = 101 ] || fail "the second copy ended with $code"
line="the app could not be set up: Lorvane Vudev already runs with the data folder $XDG_DATA_HOME/app.lvx.vudev"
grep -qxF "$line" "$work/second.log" || fail "the second copy did not say why it ended"
[ "$(wc -l <"$work/second.log")" = 1 ] || fail "the second copy said more than why it ended"
[ "$(windows)" = 1 ] || fail "the second copy left a window"
kill -0 "$first" 2>/dev/null || fail "the first copy ended"

kill -TERM "$first"
timeout 30 tail --pid="$first" -f /dev/null || fail "the first copy did not end after SIGTERM"
start_and_wait_for_window third
echo "a second copy without a session bus ended with: $line"
