#!/usr/bin/env bash
# Installs what building and running Brimlet for Linux need, builds it with what
# `cmake --install` and cpack put in place, and starts it on this desktop.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
cmake --preset linux >/dev/null
cmake --build --preset linux --target brimlet brimlet_package_files

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  cat >&2 <<'MSG'
Brimlet is built (build/linux/app/brimlet), but there is no display to show it on:
neither DISPLAY nor WAYLAND_DISPLAY is set. To try it in a virtual display (xvfb-run is in
Debian's package xvfb):
  xvfb-run -a -s "-screen 0 1280x800x24" build/linux/app/brimlet
MSG
  exit 1
fi
exec build/linux/app/brimlet
