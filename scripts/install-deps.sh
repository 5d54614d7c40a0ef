#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Brimlet need.
# Idempotent: installs only what is missing. Run as root, or with sudo available.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config file
  # Linux program: Qt 6 Widgets, the desktop's event sound, the font configuration
  qt6-base-dev libgl-dev libcanberra-dev libfontconfig-dev
  # Windows program: cross compiler, resources, installer
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 nsis icoutils
  # tests
  googletest wine wine64 fonts-wine xvfb xauth xdotool x11-utils imagemagick
  appstream desktop-file-utils dpkg-dev
)

missing=()
for package in "${packages[@]}"; do
  [[ $package == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
