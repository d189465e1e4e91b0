#!/bin/bash
# Installs every Debian package the build, the tests and the CI need.
# Idempotent: packages already present are left alone, and the package
# index is refreshed only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ninja-build
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  android-libboringssl-dev android-libbase-dev android-libcutils-dev
  android-libziparchive-dev android-liblog-dev
  libprotobuf-dev protobuf-compiler
  libbrotli-dev libzstd-dev liblz4-dev
  libsdl2-dev libx11-dev
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev
  libx264-dev
  xvfb xauth iproute2 procps openbox
  liburiparser-dev nlohmann-json3-dev
  libsdl2-ttf-dev fonts-dejavu-core libfontconfig-dev fonts-noto-color-emoji tmux
  libpng-dev adwaita-icon-theme
  clang libclang-rt-14-dev
  ffmpeg
  libmicrohttpd-dev libavahi-client-dev novnc websockify x11vnc chromium curl x11-apps xdotool
  wmctrl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
