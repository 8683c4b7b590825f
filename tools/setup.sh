#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then configures and builds.
# Usage: tools/setup.sh [build-dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}

# Build: compilers and CMake; the libraries the game links (the static shaderc, glslang and
# SPIRV-Tools archives come from libshaderc-dev, glslang-dev and spirv-tools); Mesa's software
# GL for Xvfb. Tests and tools: GoogleTest, and the X server, input driver, screenshot, window
# manager and window lister (xwininfo, from x11-utils) that they run, and a font fontconfig finds.
# Data: numpy and fontTools for tools/make_data.py.
packages=(
  build-essential cmake pkg-config ninja-build
  libbullet-dev libsdl1.2-dev libx11-dev libopenal-dev libalut-dev libopenal1 libassimp-dev liblua5.1-0-dev
  libepoxy-dev libgl1-mesa-dri libfreetype-dev libfontconfig-dev libpng-dev
  libshaderc-dev glslang-dev spirv-tools libspirv-cross-c-shared-dev
  libgtest-dev
  xvfb xauth xdotool x11-utils imagemagick jwm fonts-dejavu-core
  python3-numpy python3-fonttools
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${GAME_CMAKE_ARGS:-}
fi
cmake --build "$build" -j"$(nproc)"
