#!/usr/bin/env bash
# The installed program end to end, on a virtual X display without a window manager, driven
# with xdotool as a user would, looked at through screenshots.
#
# usage: e2e.sh BUILD_DIR      (screenshots are left in BUILD_DIR/screenshots)
#
# Without a window manager nothing draws frames or keeps windows on top, so the windows'
# client areas are the whole windows; sizes and places are checked on the client areas.
set -euo pipefail

build=$(cd "$1" && pwd)
shots=$build/screenshots
for tool in Xvfb xdotool xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

source "$(dirname "$0")/x11_helpers.sh"
make_workspace
fail() {
  echo "FAIL: $*" >&2
  grep -v '^ALSA' "$work/stderr" 2>/dev/null | sed 's/^/    the program said: /' >&2
  exit 1
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
program=$work/prefix/bin/brimlet
export XDG_CONFIG_HOME=$work/config
registry=$XDG_CONFIG_HOME/brimlet/local-machine.reg

start_display || fail "Xvfb did not start"
pids+=("$xvfb_pid")
xdotool mousemove 5 5  # away from the middle, where the popup comes up

# geometry TITLE: "left top width height" of the window's client area.
geometry() {
  xwininfo -id "$(window "$1")" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}
# click TITLE X Y: a left click at a point of the window's client area.
click() {
  xdotool mousemove --window "$(window "$1")" "$2" "$3" click 1
  xdotool mousemove 5 5
}
shoot() { import -window "$(window "$1")" "$shots/$2.png"; }
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | tail -1 | grep -o '#[0-9A-F]\{6\}'; }
stored() { grep -qx "\"Delay\"=dword:$1" "$registry" 2>/dev/null && grep -qx "\"Sound\"=dword:$2" "$registry"; }
start() {
  "$program" 2>>"$work/stderr" &
  program_pid=$!
  pids+=("$program_pid")
}
# ended SECONDS: the program ended within SECONDS, with exit code 0.
ended() {
  wait_for "$1" bash -c "! kill -0 $program_pid 2>/dev/null" || return 1
  wait "$program_pid"
}

rm -rf "$shots"
mkdir -p "$shots"
popup=Quorwick-Software panel="Brimlet - Control Panel" about="About Brimlet"

echo "--- first start: the popup, the settings created, the control panel, About, Apply"
started=$(now_ms)
start
check "the popup comes up at once" wait_for 5 shown "$popup"
mapped=$(now_ms)
echo "    start-up to the popup on the screen: $((mapped - started)) ms"
check "the popup is 191 x 25, in the middle of the 1280 x 800 screen" \
  test "$(geometry "$popup")" = "$(((1280 - 191) / 2)) $(((800 - 25) / 2)) 191 25"
sleep 0.3  # drawn
shoot "$popup" popup
check "the popup is blue" test "$(pixel "$shots/popup.png" 3 12)" = "#0000FF"
yellow=$(convert "$shots/popup.png" -depth 8 txt:- | grep -c '#FFFF00' || true)
check "its text is yellow ($yellow pixels)" test "$yellow" -gt 150
check "the settings are created with the defaults" wait_for 3 stored 00000002 00000001

click "$popup" 95 12
check "a click on the popup opens the control panel" wait_for 3 shown "$panel"
check "its client area is 417 x 201, at 260, 164" test "$(geometry "$panel")" = "260 164 417 201"
sleep 0.3
shoot "$panel" panel

import -window root "$shots/screen.png"

check "the popup hides by itself" wait_for 10 hidden "$popup"
shown_for=$(($(now_ms) - mapped))
echo "    the popup was up for $shown_for ms"
check "about 6 s after it came up" test "$shown_for" -ge 5800 -a "$shown_for" -le 7000
check "the control panel stays" shown "$panel"

click "$panel" 228 156  # About
check "About opens the About window" wait_for 3 shown "$about"
check "the About window is 544 x 361, in the middle of the screen" \
  test "$(geometry "$about")" = "$(((1280 - 544) / 2)) $(((800 - 361) / 2)) 544 361"
sleep 0.3
shoot "$about" about
click "$about" 472 304  # OK
check "OK hides it" wait_for 3 hidden "$about"

click "$panel" 116 96   # 45 mins
click "$panel" 364 116  # Off
click "$panel" 228 64   # Apply
check "Apply hides the control panel" wait_for 3 hidden "$panel"
check "and the panel saved 45 mins and Off" wait_for 3 stored 00000003 00000000
kill -TERM "$program_pid"
check "the end of the session ends it with exit code 0" ended 5

echo "--- second start: the stored settings shown, Close"
start
check "the popup comes up" wait_for 5 shown "$popup"
click "$popup" 95 12
check "the control panel opens" wait_for 3 shown "$panel"
sleep 0.3
shoot "$panel" panel-reloaded
# A checked radio button has a dark dot in the middle of its circle; an unchecked one has none.
dark() { [[ $(convert "$shots/panel-reloaded.png" -crop "3x3+$(($1 - 1))+$(($2 - 1))" -colorspace Gray -format '%[fx:mean<0.5]' info:) == 1 ]]; }
settings_shown() { dark 95 96 && dark 343 116 && ! dark 95 72 && ! dark 343 92; }
check "45 mins and Off are checked" settings_shown
click "$panel" 228 28  # Close
check "Close ends the program with exit code 0" ended 5

echo "--- third start: a damaged Delay"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n"Delay"=hex:03,00,00,00\n"Sound"=dword:00000001\n' >"$registry"
start
check "the error box titled Brimlet comes up" wait_for 5 shown Brimlet
sleep 0.3
shoot Brimlet error-box
xdotool key Return
check "OK closes it" wait_for 3 hidden Brimlet
check "and the popup comes up" wait_for 3 shown "$popup"
sleep 6.5
check "and stays up" shown "$popup"
xdotool mousemove --window "$(window "$popup")" 95 12 click --repeat 2 --delay 60 1
xdotool mousemove 5 5
check "until a double click dismisses it" wait_for 3 hidden "$popup"
check "and leaves no control panel open" wait_for 3 hidden "$panel"
kill -TERM "$program_pid"
check "the end of the session ends it with exit code 0" ended 5
if grep -v '^ALSA\|XDG_RUNTIME_DIR' "$work/stderr" | grep -q .; then
  echo "the program said:" && grep -v '^ALSA' "$work/stderr"
fi
echo "screenshots: $shots"
