#!/usr/bin/env bash
# Starts the real program on a virtual desktop and checks what a user sees: the control
# window fitted and its page filled from the core, the stage window with its page, and a
# second start that only hands over to the running copy, and both pages loaded again after
# their web processes are killed. Saves a screenshot of each window. The desktop is one
# wide screen, so the two windows do not cover each other.
# Usage: real_windows_check.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail

if [ "${LVX_ON_WIDE_SCREEN:-}" != 1 ]; then
  export LVX_ON_WIDE_SCREEN=1
  exec xvfb-run -a -s "-screen 0 3200x1080x24" "$0" "$@"
fi

program=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d /tmp/lvx-windows.XXXXXX)
export XDG_DATA_HOME="$work/data" LVX_NO_ACCOUNT=1 LVX_TEST_OPEN_STAGE=1 LVX_WEB_CONSOLE=1
# The player is not installed here; nothing may reach outside services.
export PATH=/usr/bin:/bin

"$program" >"$work/program.log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "--- program output" >&2
  grep -v '^dbus-daemon' "$work/program.log" | tail -n 40 >&2 || true
  exit 1
}

window_line() { xwininfo -root -tree | grep -F "\"$1\": (" || true; }
window_id() { window_line "$1" | awk '{print $1}'; }
# Distinct colours in a part of a window: a page still waiting for the core is a plain
# backdrop; text and controls bring many.
colours() { import -window "$1" -crop "$2" +repage -format '%k' info: 2>/dev/null || echo 0; }

for _ in $(seq 1 600); do
  [ -n "$(window_id 'Lorvane Vudev')" ] && [ -n "$(window_id 'Lorvane Vudev: Stage')" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  sleep 0.1
done
main=$(window_id 'Lorvane Vudev')
stage=$(window_id 'Lorvane Vudev: Stage')
[ -n "$main" ] || fail "no control window"
[ -n "$stage" ] || fail "no stage window"

# With one screen the stage stays where it opened; the control window is centred and
# fitted to the screen's height.
placed=0
for _ in $(seq 1 100); do
  if window_line 'Lorvane Vudev: Stage' | grep -q ' 960x540+0+0 ' &&
    window_line 'Lorvane Vudev' | grep -q ' 1160x1066+1020+7 '; then
    placed=1
    break
  fi
  sleep 0.1
done
[ "$placed" = 1 ] || fail "the windows are not placed: $(window_line 'Lorvane Vudev: Stage') / $(window_line 'Lorvane Vudev')"

# The control page shows its header bar once the core answered its "view" call.
filled=0
for _ in $(seq 1 600); do
  if [ "$(colours "$main" 1160x56+0+0)" -gt 40 ] && [ "$(colours "$stage" 960x540+0+0)" -gt 10 ]; then
    filled=1
    break
  fi
  sleep 0.1
done
[ "$filled" = 1 ] || fail "the pages did not fill: header colours $(colours "$main" 1160x56+0+0)"
sleep 1  # let the fonts and the first events settle before the pictures
import -window "$main" "$out/real-control.png"
import -window "$stage" "$out/real-stage.png"

# A second start hands over to the running copy and ends at once, opening nothing.
timeout 20 "$program" >"$work/second.log" 2>&1 || fail "the second start ended with $?"
[ "$(xwininfo -root -tree | grep -c '"Lorvane Vudev')" = 2 ] || fail "the second start opened a window"
kill -0 "$pid" 2>/dev/null || fail "the first copy ended"

# A page whose web process dies is loaded again and fills from the core again.
web_processes() { ps -o pid=,comm= --ppid "$pid" | awk '$2 ~ /^WebKitWebProces/ {print $1}'; }
victims=$(web_processes)
[ "$(echo "$victims" | wc -w)" = 2 ] || fail "expected a web process per window: $victims"
for victim in $victims; do kill -KILL "$victim"; done
for label in main stage; do
  for _ in $(seq 1 100); do
    grep -q "the $label page's web process ended" "$work/program.log" && break
    sleep 0.1
  done
  grep -q "the $label page's web process ended" "$work/program.log" || fail "the $label page was not loaded again"
done
refilled=0
for _ in $(seq 1 600); do
  if [ "$(web_processes | wc -w)" = 2 ] && [ "$(colours "$main" 1160x56+0+0)" -gt 40 ] &&
    [ "$(colours "$stage" 960x540+0+0)" -gt 10 ]; then
    refilled=1
    break
  fi
  sleep 0.1
done
[ "$refilled" = 1 ] || fail "the pages did not fill again after their web processes ended"
sleep 1
import -window "$main" "$out/real-control-reloaded.png"
import -window "$stage" "$out/real-stage-reloaded.png"

# The pages ran under their content policy without a refusal or a script error.
if grep -E 'CONSOLE (SECURITY|JS) ERROR' "$work/program.log" >&2; then fail "the pages reported errors"; fi

# Asked to end by the system, the program shuts down in order and ends with 0.
kill -TERM "$pid"
code=0
timeout 30 tail --pid="$pid" -f /dev/null || fail "the program did not end after SIGTERM"
wait "$pid" || code=$?
[ "$code" = 0 ] || fail "the program ended with $code"
echo "windows shown; screenshots in $out"
