#!/usr/bin/env bash
# Installs what is needed, builds Brimlet for Linux, and starts it on this desktop.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target brimlet

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  cat >&2 <<'MSG'
Brimlet is built (build/linux/app/brimlet), but there is no display to show it on:
neither DISPLAY nor WAYLAND_DISPLAY is set. To try it in a virtual display:
  xvfb-run -a -s "-screen 0 1280x800x24" build/linux/app/brimlet
MSG
  exit 1
fi
exec build/linux/app/brimlet
