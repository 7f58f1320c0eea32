#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need on Debian 12 (run as root).
# Only missing packages are installed, so a second run is quick.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev libtbb-dev
  libsdl2-dev libfaudio-dev xvfb xauth xdotool libx11-dev libgl1-mesa-dri libglx-mesa0 libegl-dev libegl-mesa0
  zlib1g-dev libzstd-dev liblz4-dev libxxhash-dev
  libssl-dev libexpat1-dev libcurl4-openssl-dev libpugixml-dev
  libvpx-dev libogg-dev libopus-dev libopusfile-dev opus-tools libopenal-dev libbullet-dev
  libsquish-dev libstb-dev libmcpp-dev libfreetype-dev glslang-tools fonts-dejavu-core fonts-oflb-asana-math
  libhidapi-dev libjpeg62-turbo-dev libjpeg-turbo-progs libopenimageio-dev
  lua5.3 luajit lua-lpeg lua-filesystem
  zstd lz4 binutils subversion
  libmsgpack-dev lua-cjson libboost-dev libcereal-dev
  libopencv-imgproc-dev love x11-utils glmark2-x11
  libassimp-dev libglm-dev libimgui-dev libbullet-dev libicu-dev libopencv-core-dev
  python3-xxhash python3-cryptography libzmq3-dev gnutls-bin
  libnvtt-bin vpx-tools
  libsecret-1-dev
  iproute2 dbus gnome-keyring
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
