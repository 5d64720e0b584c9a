#!/usr/bin/env bash
# Runs a command on a virtual screen of its own (1366 x 768, lower than the control page)
# under a window manager that frames the windows, as a desktop does.
# Usage: framed_desktop.sh COMMAND...
set -euo pipefail

if [ "${LVX_ON_FRAMED_DESKTOP:-}" != 1 ]; then
  export LVX_ON_FRAMED_DESKTOP=1
  exec xvfb-run -a -s "-screen 0 1366x768x24" "$0" "$@"
fi

work=$(mktemp -d /tmp/lvx-framed.XXXXXX)
# The window manager's own settings stay out of the user's home.
XDG_CONFIG_HOME="$work" openbox --sm-disable >"$work/wm.log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; rm -rf "$work"' EXIT

# The window manager has taken over once it names itself on the root window.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "the window manager did not start" >&2
  cat "$work/wm.log" >&2
  exit 1
fi
"$@"
