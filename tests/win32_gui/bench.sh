#!/usr/bin/env bash
# Not a test: the program's start-up under Wine against the Win32 floor (floor.cpp, one bare
# 191 x 25 popup window), started in turn (the order alternates) in one virtual display.
# Each start is timed inside Wine by wintool, from CreateProcess to the window visible.
# Prints the medians and their ratio; judges nothing.
#
# usage: bench.sh BUILD_DIR [ROUNDS=5]   (the windows preset's build, with brimlet, wintool
#                                         and win32_floor built)
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../qt/x11_helpers.sh"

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
started() { wine "$wintool" start "$1" "$2" 20000 | tr -d '\r'; }  # started TITLE PROGRAM

# The first starts load Wine's services and fill its caches: not counted.
started "Win32 floor" "$floor" >/dev/null
started Quorwick-Software "$program" >/dev/null

floor_ms=() brimlet_ms=()
for round in $(seq "$rounds"); do
  order=(floor brimlet)
  ((round % 2)) || order=(brimlet floor)
  for who in "${order[@]}"; do
    if [[ $who == floor ]]; then
      floor_ms+=("$(started "Win32 floor" "$floor")")
    else
      brimlet_ms+=("$(started Quorwick-Software "$program")")
    fi
  done
done

median() { sort -g | awk 'NF {v[++n] = $1} END {print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2}'; }
floor_median=$(printf '%s\n' "${floor_ms[@]}" | median)
brimlet_median=$(printf '%s\n' "${brimlet_ms[@]}" | median)
echo "start-up under Wine, CreateProcess to the window visible, medians of $rounds rounds"
printf '%-12s %10s   [%s]\n' "Win32 floor" "$floor_median ms" "${floor_ms[*]}" Brimlet "$brimlet_median ms" "${brimlet_ms[*]}"
echo "ratio $(awk -v a="$brimlet_median" -v b="$floor_median" 'BEGIN {printf "%.2f", a / b}')"
