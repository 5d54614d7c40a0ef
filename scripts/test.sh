#!/usr/bin/env bash
# Installs what is needed, builds Brimlet for Linux and for Windows, and runs every test:
# the Linux build natively, the Windows build under Wine, the Linux build once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a minute of fuzzing the registry file.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

for preset in linux windows linux-asan fuzz; do
  echo "=== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
