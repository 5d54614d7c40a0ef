#!/usr/bin/env bash
# The installed program under the window managers where a window's place, size and stacking
# differ most, one row each on a fresh virtual display: About's whole window, frame included,
# 544 x 361 and centred; the control panel's frame at 260, 164; both shown again where they
# were left; the banner above a focused full-screen window, which keeps the focus, and above a
# window raised over it while it shows; a click on it brings the panel in front; the keys typed
# in another window while an error box comes up at start-up, all kept there. Then sway, a
# Wayland compositor, headless: the program through XWayland above a native full-screen window
# that keeps the keyboard, and on Wayland's own platform. Then the banner on the primary one of
# two monitors that only Xinerama tells of.
#
# usage: wm.sh BUILD_DIR [WINDOW_MANAGER...]   (openbox, metacity, mutter, kwin_x11, fluxbox and
#                                               sway when none given; screenshots are left in
#                                               BUILD_DIR/screenshots)
# A window manager that is not installed is skipped; with none, the whole run is (77).
set -euo pipefail

build=$(cd "$1" && pwd)
shift
shots=$build/screenshots
for tool in Xvfb xdotool xwininfo xprop import convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
wanted=("$@")
((${#wanted[@]})) || wanted=(openbox metacity mutter kwin_x11 fluxbox sway)
managers=()
for wm in "${wanted[@]}"; do
  needed=("$wm")
  # sway's row types and takes screenshots with Wayland's own tools.
  [[ $wm == sway ]] && needed+=(swaymsg Xwayland wtype grim)
  missing=$(for tool in "${needed[@]}"; do type -P "$tool" >/dev/null || echo "$tool"; done)
  if [[ -z $missing ]]; then managers+=("$wm"); else echo "SKIP: $wm:" $missing "missing"; fi
done
((${#managers[@]})) || exit 77

source "$(dirname "$0")/x11_helpers.sh"
make_workspace
# mutter is also a Wayland compositor: here it runs as the display's X11 window manager, on a
# session bus of its own, so that it finds no real desktop's services and leaves no bus behind.
mutter() {
  local address bus
  address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$work/mutter-bus")
  bus=$(<"$work/mutter-bus")
  trap 'kill $! $bus 2>/dev/null; wait' TERM
  DBUS_SESSION_BUS_ADDRESS=$address command mutter --x11 --sm-disable &
  wait
}
# fluxbox with a home of its own, where it writes its settings. Its helper that sets the
# wallpaper says in an xmessage that it cannot, a window that would come and go mid-row: a
# stand-in for xmessage keeps it off the screen. fluxbox can hang in its own handling of TERM,
# so it is ended outright.
fluxbox() {
  mkdir -p "$work/fluxbox/bin"
  printf '#!/bin/sh\n' >"$work/fluxbox/bin/xmessage"
  chmod +x "$work/fluxbox/bin/xmessage"
  HOME=$work/fluxbox PATH=$work/fluxbox/bin:$PATH command fluxbox &
  trap 'kill -KILL $!; wait' TERM
  wait
}
failures=0
# must COMMAND...: a step that the checks after it need; the run ends where one fails.
must() { "$@" || { echo "FAIL: $* (under ${wm:-no window manager})" >&2; exit 1; }; }
check() {  # check DESCRIPTION COMMAND...: a failure is counted, and the row goes on
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
program=$work/prefix/bin/brimlet
full_screen=$build/tests/qt/qt_full_screen
export XDG_CONFIG_HOME=$work/config
mkdir -p "$shots" "$XDG_CONFIG_HOME/brimlet"
popup=Quorwick-Software panel="Brimlet - Control Panel" about="About Brimlet"

# frame TITLE: "left top width height" of the whole window, the window manager's frame included.
frame() {
  local id left=0 right=0 top=0 bottom=0 x y w h
  id=$(window "$1")
  [[ -n $id ]] || return 0
  if xprop -id "$id" _NET_FRAME_EXTENTS | grep -q =; then
    read -r left right top bottom < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  fi
  read -r x y w h < <(geometry "$1")
  echo $((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))
}
# settled TITLE: the window is shown in its frame, and has had a moment to move if it would.
settled() {
  framed() { xprop -id "$(window "$1")" _NET_FRAME_EXTENTS 2>/dev/null | grep -q =; }
  wait_for 3 framed "$1" && sleep 0.3
}
corner() { frame "$1" | cut -d' ' -f1,2; }
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# The user whom the programs run as: the test's own, except under sway (below).
as_user=()
start() {
  "${as_user[@]}" "$program" 2>>"$work/stderr" &
  program_pid=$!
  pids+=("$program_pid")
}
stop() { for pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }

about_corner="$(((1280 - 544) / 2)) $(((800 - 361) / 2))"
for wm in "${managers[@]}"; do
  [[ $wm == sway ]] && continue
  echo "--- $wm"
  must start_display
  pids+=("$xvfb_pid")
  xdotool mousemove 5 5
  started=$(now_ms)
  "$wm" >/dev/null 2>&1 &
  wm_pid=$!
  pids+=("$wm_pid")
  must wait_for 20 wm_running
  echo "    $wm started in $(($(now_ms) - started)) ms"

  start
  must wait_for 5 shown "$popup"
  # The panel shows again only from the banner, which hides 6 s after it came up: both shows
  # first, then the check of the second.
  click "$popup" 95 12
  must wait_for 3 shown "$panel"
  click "$panel" 228 64  # Apply
  must wait_for 3 hidden "$panel"
  click "$popup" 95 12
  must settled "$panel"
  check "the panel's frame is at 260 164, also when shown again ($(frame "$panel"))" \
    test "$(corner "$panel")" = "260 164"

  click "$panel" 228 156  # About
  must settled "$about"
  about_first=$(frame "$about")
  check "About's whole window is 544 x 361 at $about_corner ($about_first)" test "$about_first" = "$about_corner 544 361"
  import -window root "$shots/$wm-about.png"
  click "$about" 472 304  # OK
  must wait_for 3 hidden "$about"
  click "$panel" 228 156
  must settled "$about"
  about_again=$(frame "$about")
  check "shown again, it is there again ($about_again)" test "$about_again" = "$about_first"
  xdotool windowmove "$(window "$about")" 100 120
  sleep 0.3
  moved=$(frame "$about")
  click "$about" 472 304
  must wait_for 3 hidden "$about"
  click "$panel" 228 156
  must settled "$about"
  check "moved to ${moved% * *}, it is shown again there ($(frame "$about"))" test "$(frame "$about")" = "$moved"
  stop "$program_pid"

  "$full_screen" 2>/dev/null &
  full_screen_pid=$!
  pids+=("$full_screen_pid")
  must wait_for 5 shown "Full screen"
  active() { [[ $(xdotool getactivewindow 2>/dev/null) == $(window "Full screen") ]]; }
  must wait_for 3 active
  start
  must wait_for 5 shown "$popup"
  # banner_shown NAME: a screenshot, and the banner's colour where it should be on it.
  banner_shown() {
    sleep 0.3
    import -window root "$shots/$wm-$1.png"
    banner_pixel "$shots/$wm-$1.png"
  }
  pixel=$(banner_shown full-screen)
  check "the banner shows above a focused full-screen window ($pixel)" test "$pixel" = "#0000FF"
  check "which keeps the focus" active
  xdotool windowactivate --sync "$(window "Full screen")"
  pixel=$(banner_shown full-screen-raised)
  check "and stays above it when that is raised ($pixel)" test "$pixel" = "#0000FF"
  # A window that comes over the banner while it shows, with a fresh banner on the screen,
  # well within its six seconds.
  stop "$program_pid"
  xdotool windowactivate --sync "$(window "Full screen")" 2>/dev/null || true
  start
  must wait_for 5 shown "$popup"
  xmessage -geometry 400x100+440+350 "a window raised over the banner" &
  pids+=($!)
  must wait_for 5 shown xmessage
  xdotool windowactivate --sync "$(window xmessage)" 2>/dev/null || true
  pixel=$(banner_shown covered)
  check "and above a window raised over it while it shows ($pixel)" test "$pixel" = "#0000FF"
  covering() { [[ $(xdotool getactivewindow getwindowname 2>/dev/null) == xmessage ]]; }
  check "which keeps the focus" covering
  stop "$program_pid"
  xdotool windowactivate --sync "$(window "Full screen")" 2>/dev/null || true
  start
  must wait_for 5 shown "$popup"
  click "$popup" 95 12
  must wait_for 3 shown "$panel"
  panel_active() { [[ $(xdotool getactivewindow 2>/dev/null) == $(window "$panel") ]]; }
  check "a click on the banner brings the panel in front of the focused full-screen window, with the focus" \
    wait_for 2 panel_active
  stop "$program_pid" "$full_screen_pid"
  if [[ $wm == fluxbox ]]; then
    # fluxbox focuses each new window (but over a full-screen one), whatever its user time
    # says: an error box that comes up by itself takes the keys there. Not checked.
    stop "$wm_pid" "$xvfb_pid"
    echo "    the row took $(($(now_ms) - started)) ms"
    continue
  fi

  # Keys typed in another window while the program comes up with an error box all stay there:
  # the box takes the focus only once the user goes to it.
  typing_started=$(now_ms)
  xev -name "Typing" -geometry 400x300+20+20 >"$work/typed" 2>/dev/null &
  typing_pid=$!
  pids+=("$typing_pid")
  must wait_for 5 shown Typing
  xdotool windowactivate --sync "$(window Typing)" 2>/dev/null || xdotool windowfocus --sync "$(window Typing)"
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n"Delay"=hex:03,00,00,00\n' \
    >"$XDG_CONFIG_HOME/brimlet/local-machine.reg"
  start
  # Typed on until the box is up and then on to 200 characters, twenty at a time.
  typed=0
  while ((typed < 150)) && ! shown Brimlet; do xdotool type --delay 8 abcdefghijklmnopqrst; typed=$((typed + 20)); done
  box_up=$(window Brimlet)
  while ((typed < 200)); do xdotool type --delay 8 abcdefghijklmnopqrst; typed=$((typed + 20)); done
  sleep 0.3
  check "an error box comes up at start-up while the user types in another window" test -n "$box_up"
  arrived=$(grep -c '^KeyPress' "$work/typed" || true)
  check "where all the 200 characters typed arrive ($arrived)" test "$arrived" -eq 200
  typing_focused() { [[ $(xdotool getwindowfocus 2>/dev/null) == $(window Typing) ]]; }
  check "and the focus stays" typing_focused
  box_focused() { [[ $(xdotool getwindowfocus 2>/dev/null) == $(window Brimlet) ]]; }
  click Brimlet 20 20
  check "the box takes it once the user clicks it" wait_for 3 box_focused
  xdotool key Return
  check "and Enter closes it" wait_for 3 hidden Brimlet
  rm "$XDG_CONFIG_HOME/brimlet/local-machine.reg"
  echo "    the typing took $(($(now_ms) - typing_started)) ms"
  stop "$program_pid" "$typing_pid" "$wm_pid" "$xvfb_pid"
  echo "    the row took $(($(now_ms) - started)) ms"
done

# sway, headless, its X11 programs on XWayland. It refuses to run as root: there it runs as
# nobody, and so do the programs on its displays, since XWayland lets in only its own user.
sway_row() {
  local runtime=$work/sway-runtime typed=$work/typed-natively text window_pid typing_pid arrived pixel
  local home=$HOME config=$XDG_CONFIG_HOME had_runtime=${XDG_RUNTIME_DIR+yes} runtime_before=${XDG_RUNTIME_DIR-}
  echo "--- sway"
  unset QT_QPA_PLATFORM
  started=$(now_ms)
  mkdir -m 700 "$runtime" "$work/sway-home"
  if ((EUID == 0)); then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chmod 755 "$work"
    chown nobody:nogroup "$runtime" "$work/sway-home"
  fi
  printf 'output HEADLESS-1 resolution 1280x800\nxwayland enable\n' >"$work/sway.conf"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/sway-home" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as_user[@]}" sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
  pids+=($!)
  sway_ready() { compgen -G "$runtime/sway-ipc.*.sock" >/dev/null && compgen -G "$runtime/wayland-?" >/dev/null; }
  must wait_for 10 sway_ready
  # The row's own home and runtime folder, for the programs as for sway.
  export HOME=$work/sway-home XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$work/sway-home/config
  SWAYSOCK=$(compgen -G "$runtime/sway-ipc.*.sock")
  WAYLAND_DISPLAY=$(basename "$(compgen -G "$runtime/wayland-?" | head -1)")
  export SWAYSOCK WAYLAND_DISPLAY
  swaymsg -q exec "printenv DISPLAY >$runtime/display"
  must wait_for 5 test -s "$runtime/display"
  export DISPLAY=$(<"$runtime/display")
  echo "    sway started in $(($(now_ms) - started)) ms, XWayland on $DISPLAY"
  # The X11 tools as the user whom XWayland lets in.
  xdotool() { "${as_user[@]}" xdotool "$@"; }
  xwininfo() { "${as_user[@]}" xwininfo "$@"; }
  # The name of the window that has sway's focus.
  focused() {
    swaymsg -t get_tree | python3 -c 'import json, sys
def focused(node):
    if node.get("focused"): return node.get("name")
    return next(filter(None, map(focused, node.get("nodes", []) + node.get("floating_nodes", []))), None)
print(focused(json.load(sys.stdin)) or "")'
  }
  has_focus() { [[ $(focused) == "$1" ]]; }
  # native_window [--windowed]: a native (Wayland) window that prints what is typed into it, focused.
  native_window() {
    env -u DISPLAY QT_QPA_PLATFORM=wayland "${as_user[@]}" "$full_screen" "$@" >>"$typed" 2>/dev/null &
    window_pid=$!
    pids+=("$window_pid")
    must wait_for 5 has_focus "$([[ ${1:-} == --windowed ]] && echo Windowed || echo "Full screen")"
  }
  # typed_over_banner COMMAND...: 200 characters typed on one keyboard from before the program
  # starts until well into the banner's show, which COMMAND waits for; sets `arrived` to how many
  # of them reached the native window.
  typed_over_banner() {
    local before
    before=$(tr -cd a-t <"$typed" | wc -c)
    text=$(printf 'abcdefghijklmnopqrst%.0s' {1..10})
    "${as_user[@]}" wtype -s 300 -d 20 "$text" &
    typing_pid=$!
    pids+=("$typing_pid")
    sleep 0.5
    start
    "$@"
    check "the typing goes on while the banner comes up" kill -0 "$typing_pid"
    wait "$typing_pid"
    arrived=$(($(tr -cd a-t <"$typed" | wc -c) - before))
  }
  native_banner_shown() { swaymsg -t get_tree | grep -q "\"name\": \"$popup\""; }

  native_window
  typed_over_banner must wait_for 5 shown "$popup"
  "${as_user[@]}" grim - >"$shots/sway-full-screen.png"
  pixel=$(banner_pixel "$shots/sway-full-screen.png")
  check "through XWayland, the banner shows above a focused native full-screen window ($pixel)" test "$pixel" = "#0000FF"
  check "which keeps the keyboard: all the 200 characters typed while it comes up arrive ($arrived)" test "$arrived" -eq 200
  check "and the focus" has_focus "Full screen"
  stop "$program_pid" "$window_pid"
  # sway gives no other window the focus over a full-screen one: the panel comes to the user
  # over an ordinary window.
  native_window --windowed
  start
  must wait_for 5 shown "$popup"
  click "$popup" 95 12
  check "a click on the banner brings the panel, with the focus" wait_for 3 has_focus "$panel"
  "${as_user[@]}" grim - >"$shots/sway-panel.png"
  stop "$program_pid"

  # Wayland's own platform, where no X server is: what the program says it loses there, and how
  # many keys the banner takes from the window that the user types in.
  unset DISPLAY
  typed_over_banner must wait_for 5 native_banner_shown
  check "on Wayland's own platform the program says what is lost there" grep -q "without XWayland" "$work/stderr"
  echo "    on Wayland's own platform $arrived of the 200 characters typed while the banner came up arrived"
  stop "$program_pid" "$window_pid"
  sed -i '/without XWayland/d' "$work/stderr"
  as_user=()
  unset -f xdotool xwininfo
  unset SWAYSOCK WAYLAND_DISPLAY
  export HOME=$home XDG_CONFIG_HOME=$config XDG_RUNTIME_DIR=$runtime_before
  [[ -n $had_runtime ]] || unset XDG_RUNTIME_DIR
  echo "    the row took $(($(now_ms) - started)) ms"
}
if [[ " ${managers[*]} " == *" sway "* ]]; then sway_row; fi

# Xvfb lays both monitors at the desktop's corner, the desktop as large as the larger one:
# enough to tell the first monitor from the whole desktop.
echo "--- two monitors through Xinerama, without RandR, and no window manager"
wm=
must start_display -screen 0 1024x768x24 -screen 1 1280x800x24 +xinerama -extension RANDR
pids+=("$xvfb_pid")
start
must wait_for 5 shown "$popup"
check "the banner is in the middle of the first monitor, 1024 x 768 ($(geometry "$popup"))" \
  test "$(geometry "$popup")" = "$(((1024 - 191) / 2)) $(((768 - 25) / 2)) 191 25"
stop "$program_pid" "$xvfb_pid"

if grep -v '^ALSA\|XDG_RUNTIME_DIR\|no XRandR' "$work/stderr" | grep -q .; then
  echo "the program said:" && grep -v '^ALSA' "$work/stderr"
fi
echo "screenshots: $shots"
((failures == 0)) || { echo "$failures checks failed" >&2; exit 1; }
