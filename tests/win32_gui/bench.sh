#!/usr/bin/env bash
# Not a test: the program's start-up under Wine against the Win32 floors (floor.cpp: one bare
# 191 x 25 popup window; and the text floor, the same popup showing the banner's text in the
# banner's font), started one at a time (the order rotates) in one virtual display.
# Each start is timed inside Wine by wintool, from CreateProcess to the window visible.
# Prints the medians and the program's ratios to each floor; judges nothing. Where the system
# allows it, everything runs at a real-time priority, above whatever else the machine is busy with.
#
# usage: bench.sh BUILD_DIR [ROUNDS=5]   (the windows preset's build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../qt/x11_helpers.sh"
# The floor is not built with the tests: it is built here, before the real-time priority.
[[ -n ${BRIMLET_BENCH_PRIORITY:-} ]] || cmake --build "$1" --target win32_floor >/dev/null
at_real_time "$0" "$@"
build=$(cd "$1" && pwd)
rounds=${2:-5}

make_workspace
prefix=$build/wine-prefix-bench
BRIMLET_WINEPREFIX=$prefix "$here/../../scripts/wine-prefix.sh" "$prefix" >/dev/null
export WINEPREFIX=$prefix WINEDEBUG=-all
start_display || { echo "Xvfb did not start" >&2; exit 1; }
pids+=("$xvfb_pid")
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

program=$(winepath -w "$build/app/brimlet.exe")
floor=$(winepath -w "$build/tests/win32_gui/win32_floor.exe")
wintool=$build/tests/win32_gui/wintool.exe
started() { wine "$wintool" start "$@" | tr -d '\r'; }  # started TITLE PROGRAM TIMEOUT_MS [ARGUMENT]
everyone=(floor text brimlet)
start() {
  case $1 in
    floor) started "Win32 floor" "$floor" 20000 ;;
    text) started "Win32 floor" "$floor" 20000 text ;;
    brimlet) started Quorwick-Software "$program" 20000 ;;
  esac
}

# The first starts load Wine's services and fill its caches: not counted.
for who in "${everyone[@]}"; do start "$who" >/dev/null; done

declare -A ms
for round in $(seq "$rounds"); do
  for who in "${everyone[@]:round % 3}" "${everyone[@]:0:round % 3}"; do
    ms[$who]+="$(start "$who") "
  done
done

declare -A medians
for who in "${everyone[@]}"; do medians[$who]=$(median <<<"${ms[$who]}"); done
echo "start-up under Wine, CreateProcess to the window visible, medians of $rounds rounds${BRIMLET_BENCH_PRIORITY:+, at a real-time priority}"
printf '%-12s %10s   [%s]\n' "Win32 floor" "${medians[floor]} ms" "${ms[floor]% }" "text floor" "${medians[text]} ms" \
  "${ms[text]% }" Brimlet "${medians[brimlet]} ms" "${ms[brimlet]% }"
echo "ratio $(ratio "${medians[brimlet]}" "${medians[floor]}") to the floor, $(ratio "${medians[brimlet]}" "${medians[text]}") to the text floor"
