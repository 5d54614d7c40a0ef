#!/usr/bin/env bash
# What a screen reader finds of the installed program (tests/qt/a11y_listener.py), on a
# virtual X display and a private session bus with the desktop's accessibility bus (AT-SPI):
# first with the bus and the listener up before the program, then with the bus coming up
# after it. The program's own clock runs 400 times faster from 8 s after its start
# (timelapse.cpp), so that the next reminder, 15 minutes on, comes some 10 s after the start.
#
# usage: a11y.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
python=/usr/bin/python3  # the system's, with the accessibility bindings
for tool in Xvfb xdotool dbus-daemon /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
"$python" -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is missing"; exit 77; }

source "$(dirname "$0")/x11_helpers.sh"
make_workspace
cmake --install "$build" --prefix "$work/prefix" >/dev/null
export XDG_CONFIG_HOME=$work/config
registry=$XDG_CONFIG_HOME/brimlet/local-machine.reg
mkdir -p "$(dirname "$registry")"
# The address sanitizer wants to come first among the libraries; the clock comes first here.
program=(env LD_PRELOAD="$build/tests/qt/libtimelapse.so" TIMELAPSE_AFTER=8 TIMELAPSE_RATE=400
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "$work/prefix/bin/brimlet")

# run MODE: the listener in that mode on a display and a session bus of their own.
run() {
  start_display || { echo "FAIL: Xvfb did not start"; exit 1; }
  pids+=("$xvfb_pid")
  xdotool mousemove 5 5
  local address
  address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$work/bus-pid")
  pids+=("$(cat "$work/bus-pid")")
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n"Delay"=dword:00000001\n"Sound"=dword:00000000\n' >"$registry"
  DBUS_SESSION_BUS_ADDRESS=$address "$python" "$(dirname "$0")/a11y_listener.py" "$1" "${program[@]}"
  kill "$(cat "$work/bus-pid")" "$xvfb_pid" 2>/dev/null || true
}

echo "--- the accessibility bus and a screen reader up before the program"
run first
echo "--- the accessibility bus coming up after the program"
run late
