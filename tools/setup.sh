#!/usr/bin/env bash
# Installs everything the project builds, tests and runs with, from Debian's packages
# and the npm registry. Safe to run again: it only installs what is missing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  # groundwork
  libcurl4-openssl-dev ca-certificates libcpp-httplib-dev libboost-dev libssl-dev openssl
  libicu-dev libyaml-dev libsodium-dev minisign libbrotli-dev
  # sound
  libkissfft-dev libvorbis-dev libogg-dev libpulse-dev pulseaudio pulseaudio-utils sox
  librubberband-dev libsoundtouch-dev libfftw3-dev libsamplerate0-dev
  # desktop: windows, media session, secrets
  libwebkit2gtk-4.1-dev libgtk-3-dev webkit2gtk-driver libglib2.0-dev libsecret-1-dev
  gnome-keyring dbus xvfb xauth x11-apps x11-utils imagemagick
  # a window manager that frames the windows under the virtual display
  openbox
  # the stage's reaction signs need a colour emoji font
  fonts-noto-color-emoji
  # browser tests and test peers
  chromium chromium-driver python3-onnx python3-dbus python3-gi python3-websockets
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime comes as the shared library inside an npm package; its install script
# would try to fetch GPU providers from a host we cannot reach, so it is skipped.
ort_dir="$root/tools/onnxruntime"
if [ ! -f "$ort_dir/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1" ]; then
  (cd "$ort_dir" && ONNXRUNTIME_NODE_INSTALL=skip npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

# The front end's own npm project.
if [ -f "$root/ui/package.json" ]; then
  if [ ! -d "$root/ui/node_modules" ] || [ "$root/ui/package-lock.json" -nt "$root/ui/node_modules/.package-lock.json" ]; then
    (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
