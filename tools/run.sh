#!/usr/bin/env bash
# Builds the program and starts it on this desktop session.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh
# Warnings stay warnings here: a compiler newer or older than the tested one must not stop
# a user's build.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLVX_BENCH=OFF -DLVX_WERROR=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target lorvane-vudev
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no desktop session here. On a machine without a screen, start it with" >&2
  echo "  bash tools/run-headless.sh" >&2
  echo "which gives it a virtual screen, a session bus and a sound server." >&2
  exit 1
fi
exec build/release/app/main/lorvane-vudev "$@"
