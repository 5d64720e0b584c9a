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

# The sound server is started, and may be killed and started again by a test, through one
# small script whose path the tests find in LVX_TEST_SOUND_SERVER: "stop" kills it the way
# a crash would, "start" starts it with the same sinks and waits until it answers.
export PULSE_SERVER="unix:$work/native"
cat > "$work/sound-server" <<SCRIPT
#!/usr/bin/env bash
set -u
pid_file="$work/pulse.pid"
case "\${1:-}" in
  stop)
    pid=\$(cat "\$pid_file" 2>/dev/null || true)
    rm -f "\$pid_file"
    [ -n "\$pid" ] || exit 0
    kill -9 "\$pid" 2>/dev/null || exit 0
    # Gone, or a zombie nobody has reaped yet: either way it holds no socket any more.
    while [ -e "/proc/\$pid" ] && ! grep -q '^State:.*Z' "/proc/\$pid/status" 2>/dev/null; do sleep 0.01; done
    ;;
  start)
    setsid pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --log-target=file:"$work/pulse.log" \\
      -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" \\
      -L "module-null-sink sink_name=test_sink format=float32le rate=48000 channels=2" \\
      -L "module-null-sink sink_name=test_sink_b format=float32le rate=48000 channels=2" \\
      </dev/null >/dev/null 2>&1 &
    echo \$! > "\$pid_file"
    for _ in \$(seq 1 200); do
      pactl info >/dev/null 2>&1 && exit 0
      sleep 0.025
    done
    echo "the test sound server did not start" >&2
    exit 1
    ;;
  *) echo "usage: \$0 stop|start" >&2; exit 2 ;;
esac
SCRIPT
chmod +x "$work/sound-server"
export LVX_TEST_SOUND_SERVER="$work/sound-server"
trap '"$work/sound-server" stop; rm -rf "$work"' EXIT
"$work/sound-server" start

# With completely empty input no login keyring is made, so something must be piped in.
eval "$(echo | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true

"$@"
