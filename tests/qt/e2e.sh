#!/usr/bin/env bash
# The installed program end to end, on a virtual X display, driven with xdotool as a user
# would, looked at through screenshots: first without a window manager, then under openbox,
# then with the display going away under it, also while another program holds the settings;
# and a second start beside a first one.
#
# usage: e2e.sh BUILD_DIR      (screenshots are left in BUILD_DIR/screenshots)
#
# Without a window manager nothing draws frames or keeps windows on top, so the windows'
# client areas are the whole windows; sizes and places are checked on the client areas.
# Under openbox, the window manager's side: taskbar entries, stacking and frames.
set -euo pipefail

build=$(cd "$1" && pwd)
shots=$build/screenshots
for tool in Xvfb xdotool xwininfo xprop import convert compare openbox dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

source "$(dirname "$0")/x11_helpers.sh"
make_workspace
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
program=$work/prefix/bin/brimlet
export XDG_CONFIG_HOME=$work/config
registry=$XDG_CONFIG_HOME/brimlet/local-machine.reg
# Each start a first one, unless a step runs two: no session bus or runtime folder of the desktop's.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
unset XDG_RUNTIME_DIR

start_display || fail "Xvfb did not start"
pids+=("$xvfb_pid")
xdotool mousemove 5 5  # away from the middle, where the popup comes up

shoot() { import -window "$(window "$1")" "$shots/$2.png"; }
# differ A B "W H X Y": the two screenshots differ within that rectangle.
differ() {
  local w h x y; read -r w h x y <<<"$3"
  [[ $(compare -metric AE <(convert "$shots/$1.png" -crop "${w}x$h+$x+$y" png:-) \
         <(convert "$shots/$2.png" -crop "${w}x$h+$x+$y" png:-) null: 2>&1) != 0 ]]
}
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
# display_ends SIGNAL: the X server ends by SIGNAL; the program must end with it. Sets status,
# the program's exit code.
display_ends() {
  kill "-$1" "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null || true
  wait_for 5 bash -c "! kill -0 $program_pid 2>/dev/null" || fail "the program outlived its display"
  status=0
  wait "$program_pid" || status=$?
}

rm -rf "$shots"
mkdir -p "$shots"
popup=Quorwick-Software panel="Brimlet - Control Panel" about="About Brimlet"

echo "--- first start: the popup, the settings created, the control panel, About, Apply"
started=$(now_ms)
start
check "the popup comes up at once" wait_for 5 shown "$popup"
mapped_after=$changed_after mapped=$changed_by
echo "    start-up to the popup on the screen: $((mapped - started)) ms"
check "the popup is 191 x 25, in the middle of the 1280 x 800 screen" \
  test "$(geometry "$popup")" = "$(((1280 - 191) / 2)) $(((800 - 25) / 2)) 191 25"
sleep 0.3  # drawn
shoot "$popup" popup
check "the popup is blue" test "$(pixel "$shots/popup.png" 3 12)" = "#0000FF"
yellow=$(convert "$shots/popup.png" -depth 8 txt:- | grep -c '#FFFF00' || true)
check "its text is yellow ($yellow pixels)" test "$yellow" -gt 150
# The defaults are the lowest tier: the first start makes the key and pins none of them.
key_only() { grep -qxF '[HKEY_LOCAL_MACHINE\Software\QuorwickSoftware\BL]' "$registry" && ! grep -q '^"' "$registry"; }
check "the settings' key is created, with no value pinned" wait_for 3 key_only

click "$popup" 95 12
check "a click on the popup opens the control panel" wait_for 3 shown "$panel"
check "its client area is 417 x 201, at 260, 164" test "$(geometry "$panel")" = "260 164 417 201"
sleep 0.3
shoot "$panel" panel
xdotool key Tab
sleep 0.3
shoot "$panel" panel-focus
focus_moved() { differ panel panel-focus "57 17 88 64" && differ panel panel-focus "89 33 184 48"; }
check "the focus is drawn on 30 mins, then on Apply" focus_moved

import -window root "$shots/screen.png"

check "the popup hides by itself" wait_for 10 hidden "$popup"
shortest=$((changed_after - mapped)) longest=$((changed_by - mapped_after))
echo "    the popup was up for $shortest to $longest ms"
check "about 6 s after it came up" test "$longest" -ge 5800 -a "$shortest" -le 7000
check "the control panel stays" shown "$panel"
# The first show's alerts (the sound is on) have played by now, in a process of their own.
no_player() { [[ -z $(pgrep -P "$program_pid") ]]; }
check "the alerts' player has ended" wait_for 5 no_player
check "and no sound library is in the program" bash -c "! grep -Eq 'libcanberra|libpulse' /proc/$program_pid/maps"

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
# It came up by itself, and leaves the focus where it was until the user goes to it.
box_focused() { [[ $(xdotool getwindowfocus 2>/dev/null) == $(window Brimlet) ]]; }
check "without taking the focus" test "$(box_focused && echo taken)" = ""
xdotool windowfocus --sync "$(window Brimlet)"
xdotool key Return
check "OK closes it once the user went to it" wait_for 3 hidden Brimlet
check "and the popup comes up" wait_for 3 shown "$popup"
sleep 6.5
check "and stays up" shown "$popup"
xdotool mousemove --window "$(window "$popup")" 95 12 click --repeat 2 --delay 60 1
xdotool mousemove 5 5
check "until a double click dismisses it" wait_for 3 hidden "$popup"
check "and leaves no control panel open" wait_for 3 hidden "$panel"
kill -TERM "$program_pid"
check "the end of the session ends it with exit code 0" ended 5

echo "--- one Brimlet a session: a second start opens the running one's control panel, and ends"
second_start() {  # second_start HOW: a second program, started while one runs
  start
  # On a session bus of its own, the bus first starts the desktop's accessibility bus for it.
  check "the popup comes up ($1)" wait_for 15 shown "$popup"
  local status=0
  timeout 10 "$program" 2>>"$work/stderr" || status=$?
  check "a second start ends with exit code 0 ($status)" test "$status" -eq 0
  check "and the running one's control panel opens" wait_for 3 shown "$panel"
  check "one banner window in all: the second start made none" \
    test "$(xdotool search --name '^Quorwick-Software$' | wc -l)" -eq 1
  kill -TERM "$program_pid"
  check "the first ends with exit code 0" ended 5
}
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n"Delay"=dword:00000003\n"Sound"=dword:00000000\n' >"$registry"
bus_address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$work/bus-pid")
pids+=("$(cat "$work/bus-pid")")
DBUS_SESSION_BUS_ADDRESS=$bus_address second_start "on a session bus"
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR=$work/runtime DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus second_start "without a bus: a socket"
check "which goes with the program" test ! -e "$work/runtime/example.quorwick.Brimlet"

echo "--- fourth start, under openbox: the banner out of the taskbar, About above the panel with its frame"
openbox >/dev/null 2>&1 &
pids+=("$!")
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
check "openbox runs" wait_for 5 wm_running
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n"Delay"=dword:00000003\n"Sound"=dword:00000000\n' >"$registry"
# states TITLE: the window's _NET_WM_STATE, one atom a line.
states() { xprop -id "$(window "$1")" _NET_WM_STATE | tr ',=' '\n\n' | tr -d ' '; }
start
check "the popup comes up" wait_for 5 shown "$popup"
sleep 0.3
unmanaged() { ! xprop -root _NET_CLIENT_LIST | grep -qi "$(printf '0x%x' "$(window "$popup")")"; }
check "it is no window of openbox's: no taskbar or pager entry, no mark for attention" unmanaged
click "$popup" 95 12
check "the control panel opens" wait_for 3 shown "$panel"
check "the panel has its taskbar entry" bash -c "! grep -q SKIP_TASKBAR <<<'$(states "$panel")'"
wm_class=$(xprop -id "$(window "$panel")" WM_CLASS | sed 's/.*", "//; s/"$//')
check "its class ($wm_class) is the desktop entry's StartupWMClass" \
  grep -qx "StartupWMClass=$wm_class" "$work"/prefix/share/applications/*.desktop
click "$panel" 228 156  # About
check "About opens" wait_for 3 shown "$about"
sleep 0.5
# outer TITLE: "width height" of the window with the frame that the window manager put round it.
outer() {
  local id; id=$(window "$1")
  read -r left right top bottom < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  xwininfo -id "$id" | awk -v w=$((left + right)) -v h=$((top + bottom)) '/Width:/ {x=$NF} /Height:/ {y=$NF} END {print x + w, y + h}'
}
check "About is 544 x 361 with its frame ($(outer "$about"))" test "$(outer "$about")" = "544 361"
above() { xprop -root _NET_CLIENT_LIST_STACKING | grep -qi "$(printf '0x%x' "$(window "$panel")").*$(printf '0x%x' "$(window "$about")")"; }
check "About is above the control panel" above
# What metacity and xfwm4 keep above every other window of the program (openbox does not).
check "the panel is transient for no window" bash -c "xprop -id $(window "$panel") WM_TRANSIENT_FOR | grep -q 'not found'"
import -window root "$shots/openbox.png"
xdotool windowmove "$(window "$about")" 100 100
sleep 0.5
check "moved, it keeps its size" test "$(outer "$about")" = "544 361"
sed -i 's/"Delay"=dword:00000003/"Delay"=dword:00000005/' "$registry"  # behind the program's back
kill -HUP "$program_pid"
check "SIGHUP ends it with exit code 0" ended 5
check "and the open panel wrote nothing the user had not changed" stored 00000005 00000000

echo "--- fifth start: the display goes away under the program"
start
check "the popup comes up" wait_for 5 shown "$popup"
click "$popup" 95 12
check "the control panel opens" wait_for 3 shown "$panel"
sed -i 's/"Delay"=dword:00000005/"Delay"=dword:00000001/' "$registry"
display_ends KILL
check "it ended without a crash (exit code $status)" test "$status" -lt 128
check "and the open panel wrote nothing the user had not changed" stored 00000001 00000000

echo "--- sixth start: the X server ends as at a log-out, between reminders"
start_display || fail "Xvfb did not start again"
pids+=("$xvfb_pid")
start
check "the popup comes up" wait_for 5 shown "$popup"
check "and hides itself" wait_for 8 hidden "$popup"
display_ends TERM
check "it ended with exit code 0 (exit code $status)" test "$status" -eq 0

# hold_lock: another program (flock(1), then sleep) takes the settings' lock and keeps it; sets
# holder. One process, so that killing it lets the lock go and leaves nothing behind that would
# keep the test's output open.
hold_lock() {
  rm -f "$work/held"
  (exec 9>>"$registry.lock" && flock 9 && touch "$work/held" && exec sleep 60) &
  holder=$!
  pids+=("$holder")
  wait_for 3 test -e "$work/held"
}
# said_since LINE PATTERN: what the program said on standard error after LINE matches PATTERN.
said_since() { tail -n "+$(($1 + 1))" "$work/stderr" | grep -q "$2"; }
not_saved='local-machine.reg is held by another program.*(not saved: Delay = 4)'
# apply_unsaved: in the open panel, "60 mins" applied while another program holds the lock: the
# error box says so once the retries have run out, and OK closes it. It comes from the retries,
# not the click, so it waits for the user to go to it.
apply_unsaved() {
  click "$panel" 100 120
  hold_lock || return 1
  click "$panel" 228 64
  wait_for 5 shown Brimlet || return 1
  xdotool windowfocus --sync "$(window Brimlet)"
  xdotool key Return
  wait_for 3 hidden Brimlet
}

# start_with_apply_unsaved: the program started, its panel opened, an Apply that cannot be saved.
start_with_apply_unsaved() {
  start
  check "the popup comes up" wait_for 5 shown "$popup"
  click "$popup" 95 12
  check "the control panel opens" wait_for 3 shown "$panel"
  check "an Apply that cannot be saved is reported" apply_unsaved
}

echo "--- seventh start: the session ends with an Apply unsaved, another program holding the lock"
start_display || fail "Xvfb did not start again"
pids+=("$xvfb_pid")
start_with_apply_unsaved
lines=$(wc -l <"$work/stderr")
signalled=$(now_ms)
kill -TERM "$program_pid"
check "SIGTERM ends it with exit code 0, no box waiting" ended 5
took=$(($(now_ms) - signalled))
# The sanitizers' checks at the process's exit take seconds of their own: there, only the end counts.
bound=2000
# (Not "ldd | grep -q": grep ends at the first match, and ldd, cut off, fails the pipe.)
[[ $(ldd "$program") == *libasan* ]] && bound=10000
check "within ${bound} ms of the signal ($took ms)" test "$took" -le "$bound"
check "saying on standard error what it did not save" said_since "$lines" "$not_saved"
kill "$holder"

echo "--- eighth start: the display goes away the same way"
start_with_apply_unsaved
lines=$(wc -l <"$work/stderr")
display_ends KILL
check "it ended without a crash, with exit code 0 ($status)" test "$status" -eq 0
check "saying on standard error what it did not save" said_since "$lines" "$not_saved"
kill "$holder"

if grep -v '^ALSA\|XDG_RUNTIME_DIR\|X11 connection broke' "$work/stderr" | grep -q .; then
  echo "the program said:" && grep -v '^ALSA' "$work/stderr"
fi
echo "screenshots: $shots"
