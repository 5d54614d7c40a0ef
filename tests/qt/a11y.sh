#!/usr/bin/env bash
# What a screen reader finds of the installed program (tests/qt/a11y_listener.py), on a
# virtual X display and a private session bus with the desktop's accessibility bus (AT-SPI):
# first with the bus and the listener up before the program, then with the bus coming up
# after it, then with the bus and its registry started again while the program runs. The
# program's own clock runs 400 times faster from 8 s after its start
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

# settings: 15 minutes, without sound.
settings() {
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n"Delay"=dword:00000001\n"Sound"=dword:00000000\n' >"$registry"
}
# run MODE: the listener in that mode on a display and a session bus of their own.
run() {
  start_display || { echo "FAIL: Xvfb did not start"; exit 1; }
  pids+=("$xvfb_pid")
  xdotool mousemove 5 5
  local address
  address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$work/bus-pid")
  pids+=("$(cat "$work/bus-pid")")
  settings
  # A Delay of the wrong type: an error box comes up at start-up.
  [[ $1 != box ]] || sed -i 's/"Delay"=dword:00000001/"Delay"=hex:01,00,00,00/' "$registry"
  DBUS_SESSION_BUS_ADDRESS=$address "$python" "$(dirname "$0")/a11y_listener.py" "$1" "${program[@]}"
  kill "$(cat "$work/bus-pid")" "$xvfb_pid" 2>/dev/null || true
}

echo "--- the accessibility bus and a screen reader up before the program"
run first
echo "--- the accessibility bus coming up after the program"
run late

echo "--- the accessibility bus and its registry started again while the program runs"
started=$(now_ms)
start_display || { echo "FAIL: Xvfb did not start"; exit 1; }
pids+=("$xvfb_pid")
xdotool mousemove 5 5
address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$work/bus-pid")
pids+=("$(cat "$work/bus-pid")")
export DBUS_SESSION_BUS_ADDRESS=$address
"${program[@]}" 2>/dev/null &
running=$!
pids+=("$running")
"$python" "$(dirname "$0")/a11y_listener.py" found
# The session bus started the accessibility bus's launcher, which runs the bus, and the bus
# the registry: both end, as in a crash, and the next screen reader starts them again.
for pid in $(pgrep -f '^/usr/libexec/(at-spi-bus-launcher|at-spi2-registryd)'); do
  tr '\0' '\n' </proc/"$pid"/environ 2>/dev/null | grep -qx "DBUS_SESSION_BUS_ADDRESS=$address" && kill "$pid"
done
"$python" "$(dirname "$0")/a11y_listener.py" heard
kill "$running"
status=0
wait "$running" || status=$?
[[ $status == 0 ]] || { echo "FAIL: the program ended with exit code $status"; exit 1; }
echo "ok: and ends with exit code 0 at the end of the session"
echo "    the row took $(($(now_ms) - started)) ms"
kill "$(cat "$work/bus-pid")" "$xvfb_pid" 2>/dev/null || true
unset DBUS_SESSION_BUS_ADDRESS

echo "--- an error box at start-up"
run box
settings

echo "--- under a dark high-contrast theme: what the layouts colour keeps its contrast, the captions their face"
for tool in import convert qt6ct; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
shots=$build/screenshots
mkdir -p "$shots"
# contrast IMAGE "W H X Y": the contrast ratio of the most common colour within that rectangle
# (the background) to the one that stands out most from it (the text).
contrast() {
  local w h x y; read -r w h x y <<<"$2"
  convert "$1" -crop "${w}x$h+$x+$y" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | awk '
    function channel(hex, i) {
      return (index("0123456789ABCDEF", substr(hex, 2 + 2 * i, 1)) - 1) * 16 + index("0123456789ABCDEF", substr(hex, 3 + 2 * i, 1)) - 1
    }
    function lum(hex,   i, c, sum) {
      for (i = 0; i < 3; i++) {
        c = channel(hex, i) / 255
        c = c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ^ 2.4
        sum += (i == 0 ? 0.2126 : i == 1 ? 0.7152 : 0.0722) * c
      }
      return sum
    }
    {count[$1]++}
    END {
      for (c in count) if (count[c] > most) {most = count[c]; back = c}
      for (c in count) {a = lum(c) + 0.05; b = lum(back) + 0.05; r = a > b ? a / b : b / a; if (r > best) best = r}
      printf "%.1f\n", best
    }'
}
# caption IMAGE: the size of "60 mins" as drawn, right of its radio button's circle.
caption() { convert "$1" -crop 45x17+105+112 +repage -trim -format '%wx%h' info:; }
# screens THEME: screenshots of the banner, the control panel and About, named after THEME.
screens() {
  start_display || { echo "FAIL: Xvfb did not start"; exit 1; }
  pids+=("$xvfb_pid")
  xdotool mousemove 5 5
  "$work/prefix/bin/brimlet" 2>/dev/null &
  local program=$! banner panel about
  pids+=("$program")
  wait_for 5 shown Quorwick-Software || { echo "FAIL: no banner"; exit 1; }
  banner=$(window Quorwick-Software)
  sleep 0.5
  import -window "$banner" "$shots/$1-banner.png"
  xdotool mousemove --window "$banner" 95 12 click 1 mousemove 5 5
  wait_for 3 shown "Brimlet - Control Panel" || { echo "FAIL: no control panel"; exit 1; }
  panel=$(window "Brimlet - Control Panel")
  sleep 0.5
  import -window "$panel" "$shots/$1-panel.png"
  xdotool mousemove --window "$panel" 228 156 click 1 mousemove 5 5
  wait_for 3 shown "About Brimlet" || { echo "FAIL: no About"; exit 1; }
  about=$(window "About Brimlet")
  sleep 0.5
  import -window "$about" "$shots/$1-about.png"
  kill "$program" "$xvfb_pid"
  wait "$program" || true
}
screens light
mkdir -p "$XDG_CONFIG_HOME/qt6ct"
printf '[Appearance]\ncolor_scheme_path=%s\ncustom_palette=true\nstyle=Fusion\n' \
  "$(cd "$(dirname "$0")" && pwd)/dark-high-contrast.conf" >"$XDG_CONFIG_HOME/qt6ct/qt6ct.conf"
QT_QPA_PLATFORMTHEME=qt6ct screens dark
for figure in "the banner's yellow on blue|banner|181 23 8 1" "the version line on its yellow|panel|250 13 48 184" \
              "About's blue heading|about|170 25 155 25"; do
  IFS='|' read -r what shot rectangle <<<"$figure"
  ratio=$(contrast "$shots/dark-$shot.png" "$rectangle")
  echo "    $what: $ratio:1 (in the light theme $(contrast "$shots/light-$shot.png" "$rectangle"):1)"
  awk -v r="$ratio" 'BEGIN {exit !(r >= 4.5)}' || { echo "FAIL: $what reads at $ratio:1"; exit 1; }
done
echo "ok: what the layouts colour reads at 4.5:1 or more"
light=$(caption "$shots/light-panel.png") dark=$(caption "$shots/dark-panel.png")
[[ $light == "$dark" ]] || { echo "FAIL: \"60 mins\" is $light in the light theme, $dark in the dark one"; exit 1; }
echo "ok: \"60 mins\" keeps its face and size ($dark pixels)"
echo "screenshots: $shots"
