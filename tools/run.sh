#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLVX_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target lorvane-vudev
exec build/release/app/main/lorvane-vudev "$@"
