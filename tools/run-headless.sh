#!/usr/bin/env bash
# Builds and starts the program on a machine without a desktop session. What the program
# needs around it and does not find is started first: a session bus, a virtual screen and
# a sound server (the machine's own sound cards, or a silent output when it has none).
# They run apart from this terminal, so Ctrl-C reaches only the program, which then ends
# in order (the player given back, everything saved); they are stopped after it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# dbus-daemon, Xvfb, xauth and pulseaudio come with the project's packages.
bash "$root/tools/setup.sh"

work=$(mktemp -d /tmp/lvx-headless.XXXXXX)
started=()
stop_started() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_started EXIT

if ! dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
  echo "No session bus here: starting one." >&2
  { read -r address; read -r pid; } < <(dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1)
  started+=("$pid")
  export DBUS_SESSION_BUS_ADDRESS=$address
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No screen here: starting a virtual one." >&2
  export XAUTHORITY="$work/Xauthority"
  for number in $(seq 99 199); do
    [ -e "/tmp/.X$number-lock" ] && continue
    # Only this user's programs may use it: they hold the cookie.
    : >"$XAUTHORITY"
    : >"$XAUTHORITY"
    xauth -q -f "$XAUTHORITY" add ":$number" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    setsid Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp -auth "$XAUTHORITY" >"$work/xvfb.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 50); do
      [ -S "/tmp/.X11-unix/X$number" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -S "/tmp/.X11-unix/X$number" ] && kill -0 "$pid" 2>/dev/null; then
      started+=("$pid")
      export DISPLAY=":$number"
      break
    fi
  done
  [ -n "${DISPLAY:-}" ] || { echo "The virtual screen could not be started." >&2; cat "$work/xvfb.log" >&2; exit 1; }
fi

if ! pactl info >/dev/null 2>&1; then
  echo "No sound server here: starting one." >&2
  # Its own default configuration: the machine's sound cards, or a silent output without.
  setsid pulseaudio --daemonize=no --exit-idle-time=-1 --log-target=stderr --log-level=error &
  pid=$!
  started+=("$pid")
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$pid" 2>/dev/null || { echo "The sound server could not be started." >&2; exit 1; }
    sleep 0.1
  done
fi

# Not exec: the helpers are stopped once the program has ended.
code=0
bash "$root/tools/run.sh" "$@" || code=$?
exit "$code"
