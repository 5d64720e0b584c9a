#!/usr/bin/env bash
# Runs a command with the services the tests talk to: a headless sound server, a private
# D-Bus session bus with an unlocked Secret Service, and a virtual X display.
# Usage: tools/with-test-services.sh COMMAND...
set -euo pipefail

if [ "${LVX_IN_TEST_SERVICES:-}" != 1 ]; then
  export LVX_IN_TEST_SERVICES=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

work=$(mktemp -d /tmp/lvx-services.XXXXXX)
export HOME="$work/home" XDG_RUNTIME_DIR="$work/xdg"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --log-target=file:"$work/pulse.log" \
  -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" \
  -L "module-null-sink sink_name=test_sink format=float32le rate=48000 channels=2" \
  -L "module-null-sink sink_name=test_sink_b format=float32le rate=48000 channels=2" &
pulse_pid=$!
export PULSE_SERVER="unix:$work/native"
trap 'kill "$pulse_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do
  [ -S "$work/native" ] && break
  sleep 0.05
done

# With completely empty input no login keyring is made, so something must be piped in.
eval "$(echo | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true

"$@"
