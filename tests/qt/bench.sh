#!/usr/bin/env bash
# Not a test: figures of the installed program against the Qt floors (tests/qt/floor.cpp: one
# bare frameless 191 x 25 window; and the text floor, the same window showing one line of text
# in the banner's font), all on one virtual X display without a window manager. The program
# starts both ways it starts on a desk: the very first time, when it creates its settings, and
# ordinarily, with its settings file present; both with the sound on, the default, whose alerts
# play at each start; and once more ordinarily with the sound off.
# - Start-up: each round starts the floors and both kinds of program start one at a time (the
#   order rotates), each ended before the next starts.
# - Idle: each round starts them all again, then a program that is clicked, and leaves them
#   idle side by side, the banners hidden: memory, wake-ups, the clicks.
# Prints the medians of the rounds and the program's ratios to each floor; every figure is
# printed, none is judged. Where the system allows it, everything runs at a real-time priority,
# above whatever else the machine is busy with; the display server and the watch on its events
# run above the programs measured, so that the work a program does once its window is mapped
# cannot delay the moment when the map is seen.
#
# With "desktop", each program and floor has a session bus of its own, and the session shares a
# system bus, with the services that tell of the desktop's quiet on them, as on a desk: xfconfd,
# a KDE notification server and logind (tests/qt/quiet_standin.py); a bus each, as one Brimlet
# runs in a session.
#
# usage: bench.sh BUILD_DIR [IDLE_SECONDS=60] [ROUNDS=5] [START_ROUNDS=15] [desktop]
#        (BUILD_DIR with its tests built)
set -euo pipefail

source "$(dirname "$0")/x11_helpers.sh"
# The floor is not built with the tests: it is built here, before the real-time priority.
[[ -n ${BRIMLET_BENCH_PRIORITY:-} ]] || cmake --build "$1" --target qt_floor >/dev/null
at_real_time "$0" "$@"
build=$(cd "$1" && pwd)
idle=${2:-60}
rounds=${3:-5}
start_rounds=${4:-15}
desktop=${5:-}
floor=$build/tests/qt/qt_floor
for tool in Xvfb xdotool xev; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

make_workspace
cmake --install "$build" --prefix "$work/prefix" >/dev/null
program=$work/prefix/bin/brimlet
start_display || { echo "Xvfb did not start" >&2; exit 1; }
pids+=("$xvfb_pid")
# above PRIORITY PID: puts a process at that real-time priority, above the programs' 1.
above() { [[ -z ${BRIMLET_BENCH_PRIORITY:-} ]] || chrt -f -p "$1" "$2" >/dev/null; }
above 2 "$xvfb_pid"
# The pointer and the keys, from one xdotool that reads its commands as they come: a click
# reaches the display without waiting for a program to start.
coproc XDO { exec xdotool - >/dev/null 2>&1; }
pids+=("$XDO_PID")
input() { echo "$*" >&"${XDO[1]}"; }
input mousemove 5 5  # away from the middle, where the banner comes up: no hint

# Every window created, mapped or unmapped on the display, as "MICROSECONDS EVENT WINDOW".
events=$work/events
clock_us() { echo "${EPOCHREALTIME/./}"; }
{ above 3 "$BASHPID"; exec xev -root -event substructure; } 2>/dev/null | {
  above 3 "$BASHPID"
  while IFS= read -r line; do
    if [[ $line =~ ^([A-Za-z]+)\ event, ]]; then
      event=${BASH_REMATCH[1]} at=${EPOCHREALTIME/./}
    elif [[ -n ${event:-} && $line =~ window\ (0x[0-9a-f]+) ]]; then
      echo "$at $event ${BASH_REMATCH[1]}"
      event=
    fi
  done
} >"$events" &
pids+=($!)
sleep 0.5

# next EVENT AFTER [WINDOW]: "MICROSECONDS WINDOW" of the first such event after AFTER; waits
# up to 10 s for it.
next() {
  local found deadline=$(($(clock_us) + 10000000))
  until found=$(awk -v e="$1" -v t="$2" -v w="${3:-}" \
                  '$2 == e && $1 > t && (w == "" || $3 == w) {print $1, $3; exit}' "$events") && [[ -n $found ]]; do
    (($(clock_us) < deadline)) || { echo "no $1 after $2" >&2; return 1; }
    sleep 0.005
  done
  echo "$found"
}
ms() { awk -v us="$1" 'BEGIN {printf "%.1f", us / 1000}'; }
# Context switches of all the process's threads, voluntary and not.
switches() { cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ {n += $2} END {print n}'; }
# A thread that ends takes its own count away: the ended ones are counted apart.
threads() { ls /proc/"$1"/task | wc -l; }
kb() { awk -v key="$2:" '$1 == key {print $2}' /proc/"$1"/smaps_rollup; }

# launch COMMAND...: starts it; sets pid, created and mapped (ms from exec to its first window
# created, and mapped), window (the mapped one) and mapped_at.
launch() {
  local started at
  started=$(clock_us)
  "$@" 2>/dev/null &
  pid=$!
  pids+=("$pid")
  read -r at _ < <(next CreateNotify "$started")
  created=$(ms $((at - started)))
  read -r mapped_at window < <(next MapNotify "$started")
  mapped=$(ms $((mapped_at - started)))
}

# click_to_panel BANNER: clicks the banner's middle; sets panel_ms, from the click to the
# panel mapped, and panel.
click_to_panel() {
  local clicked at
  input mousemove --window "$1" 95 12
  input mousedown 1
  sleep 0.05
  clicked=$(clock_us)  # the core takes a click at the release
  input mouseup 1
  read -r at panel < <(next MapNotify "$clicked" "${panel:-}")
  panel_ms=$(ms $((at - clicked)))
}

# Apply hides the panel; the mouse leaves the banner.
apply_and_leave() {
  local applied
  applied=$(clock_us)
  input key Return
  next UnmapNotify "$applied" "$panel" >/dev/null
  input mousemove 5 5
}

# The buses: none (every start falls back as where there is no session bus), or one for each of
# everyone and for the clicked program, and a system bus.
declare -A buses
unset DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS
if [[ $desktop == desktop ]]; then
  xfconfd=/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd
  standin=$(dirname "$0")/quiet_standin.py
  # owned BUS_ADDRESS NAME: whether NAME has an owner on that bus.
  owned() {
    dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q 'boolean true'
  }
  # serve BUS_ADDRESS NAME COMMAND...: a service in the background, up once NAME is owned.
  serve() {
    local bus=$1 name=$2 tries
    shift 2
    if [[ $name == org.freedesktop.login1 ]]; then
      DBUS_SYSTEM_BUS_ADDRESS=$bus "$@" >/dev/null 2>&1 &
    else
      DBUS_SESSION_BUS_ADDRESS=$bus "$@" >/dev/null 2>&1 &
    fi
    pids+=($!)
    for tries in $(seq 200); do owned "$bus" "$name" && return; sleep 0.05; done
    echo "$name did not come up" >&2
    exit 1
  }
  system_bus=unix:path=$work/system_bus_socket
  # A system bus that lets the stand-in take logind's name, as the session bus's rules do.
  dbus-daemon --config-file=/usr/share/dbus-1/session.conf --address="$system_bus" --fork --nopidfile \
    --print-pid=3 3>"$work/bus-pid"
  pids+=("$(cat "$work/bus-pid")")
  serve "$system_bus" org.freedesktop.login1 /usr/bin/python3 "$standin" logind
  export DBUS_SYSTEM_BUS_ADDRESS=$system_bus
  for who in floor text first ordinary silent clicked; do
    buses[$who]=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$work/bus-pid")
    pids+=("$(cat "$work/bus-pid")")
    serve "${buses[$who]}" org.xfce.Xfconf "$xfconfd"
    serve "${buses[$who]}" org.freedesktop.Notifications /usr/bin/python3 "$standin" kde
  done
fi

declare -A figures  # "figure program" -> the rounds' values, one a line
add() { figures[$1 $2]+="$3"$'\n'; }
everyone=(floor text first ordinary silent)
# start WHO [BUS]: launches one of everyone, on WHO's session bus or BUS's; a first start in
# settings of its own, an ordinary one in the settings that the warm-up made. Sets pid, created,
# mapped, window and mapped_at.
configs=0
start() {
  [[ -z ${buses[${2:-$1}]:-} ]] || export DBUS_SESSION_BUS_ADDRESS=${buses[${2:-$1}]}
  case $1 in
    floor) launch "$floor" ;;
    text) launch "$floor" text ;;
    # Exported, so that the program starts straight, as the floors do, with no env in between.
    first) export XDG_CONFIG_HOME=$work/config-$((++configs)); launch "$program" ;;
    ordinary) export XDG_CONFIG_HOME=$work/config-ordinary; launch "$program" ;;
    silent) export XDG_CONFIG_HOME=$work/config-silent; launch "$program" ;;
  esac
}
stop() {
  kill -TERM "$@"
  wait "$@" || true
}

mkdir -p "$work/config-silent/brimlet"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n"Delay"=dword:00000002\n"Sound"=dword:00000000\n' \
  >"$work/config-silent/brimlet/local-machine.reg"

# The first starts fill the caches of the disk and of fontconfig, and make the ordinary
# start's settings: not counted.
for who in "${everyone[@]}"; do
  start "$who"
  sleep 0.3
  stop "$pid"
done

for round in $(seq "$start_rounds"); do
  order=("${everyone[@]:round % ${#everyone[@]}}" "${everyone[@]:0:round % ${#everyone[@]}}")
  for who in "${order[@]}"; do
    start "$who"
    add start "$who" "$mapped"
    add created "$who" "$created"
    sleep 0.3  # what follows the show (the alert, for one) is done before the next start
    stop "$pid"
  done
done
echo "start-up: $start_rounds rounds done" >&2

declare -A idle_pid before
for round in $(seq "$rounds"); do
  order=("${everyone[@]:round % ${#everyone[@]}}" "${everyone[@]:0:round % ${#everyone[@]}}")
  for who in "${order[@]}"; do
    start "$who"
    idle_pid[$who]=$pid
    [[ $who == first ]] && first_banner=$window first_mapped=$mapped_at
    [[ $who == ordinary ]] && ordinary_banner=$window ordinary_mapped=$mapped_at
    sleep 0.3
  done

  # The clicks, in a program of their own (an ordinary start), so that the idle ones stay as
  # the user left them between reminders. The first click comes as soon as a hand could give it.
  start ordinary clicked
  clicked_pid=$pid clicked_banner=$window clicked_mapped=$mapped_at
  sleep 0.3
  unset panel
  click_to_panel "$clicked_banner"
  add first_click ordinary "$panel_ms"
  apply_and_leave
  sleep 0.6  # longer than a double click
  click_to_panel "$clicked_banner"
  add later_click ordinary "$panel_ms"
  apply_and_leave

  # Idle between reminders: the banners have hidden themselves.
  hidden_at=$(next UnmapNotify "$ordinary_mapped" "$ordinary_banner" | cut -d' ' -f1)
  next UnmapNotify "$first_mapped" "$first_banner" >/dev/null
  next UnmapNotify "$clicked_mapped" "$clicked_banner" >/dev/null
  add autohide_error ordinary "$(ms $((hidden_at - ordinary_mapped - 6000000)))"
  for who in "${everyone[@]}"; do before[$who]=$(switches "${idle_pid[$who]}"); done
  before_clicked=$(switches "$clicked_pid")
  threads_clicked=$(threads "$clicked_pid")
  sleep "$idle"
  for who in "${everyone[@]}"; do
    p=${idle_pid[$who]}
    add switches "$who" $(($(switches "$p") - before[$who]))
    add rss "$who" "$(kb "$p" Rss)"
    add anonymous "$who" "$(kb "$p" Anonymous)"
    add threads "$who" "$(awk '/^Threads:/ {print $2}' /proc/"$p"/status)"
  done
  add clicked_switches ordinary $(($(switches "$clicked_pid") - before_clicked))
  add clicked_ended ordinary $((threads_clicked - $(threads "$clicked_pid")))
  add clicked_rss ordinary "$(kb "$clicked_pid" Rss)"
  stop "${idle_pid[@]}" "$clicked_pid"
  echo "idle: round $round of $rounds done" >&2
done

values() { printf '%s' "${figures[$1 $2]}" | paste -sd' '; }
# row TITLE FIGURE UNIT WHO [FLOOR_FIGURE]: the medians and the ratios of the program's start
# WHO to each floor; its figure is held against the floors' FLOOR_FIGURE (by default the same).
row() {
  local floor_median text_median brimlet_median
  floor_median=$(printf '%s' "${figures[${5:-$2} floor]}" | median)
  text_median=$(printf '%s' "${figures[${5:-$2} text]}" | median)
  brimlet_median=$(printf '%s' "${figures[$2 $4]}" | median)
  printf '%-50s %10s %10s %10s %6s %6s   brimlet [%s]\n' "$1" "$floor_median $3" "$text_median $3" "$brimlet_median $3" \
    "$(ratio "$brimlet_median" "$floor_median")" "$(ratio "$brimlet_median" "$text_median")" "$(values "$2" "$4")"
}
echo
echo "medians of $start_rounds start-up rounds and $rounds idle rounds of $idle s${BRIMLET_BENCH_PRIORITY:+, at a real-time priority}${desktop:+,}"
[[ -z $desktop ]] || echo "each on a session bus with xfconfd and a KDE notification server, and logind on a system bus;"
echo "ratios of Brimlet to the bare floor and to the text floor"
printf '%-50s %10s %10s %10s %6s %6s\n' figure "Qt floor" "text floor" Brimlet "/floor" "/text"
for kind in ordinary first silent; do
  case $kind in
    ordinary) echo "ordinary start (sound on, the default)" ;;
    first) echo "first start (sound on)" ;;
    silent) echo "ordinary start with the sound off" ;;
  esac
  row "  start-up, exec to the first window mapped" start ms "$kind"
  row "  exec to the first X window created" created ms "$kind"
  row "  Rss after the idle" rss kB "$kind"
  row "  anonymous memory after the idle" anonymous kB "$kind"
  row "  context switches in the idle, all threads" switches "" "$kind"
  row "  threads" threads "" "$kind"
done
echo "clicks (an ordinary start)"
row "  first click to the panel mapped (vs start-up)" first_click ms ordinary start
row "  a later click to the panel mapped (vs start-up)" later_click ms ordinary start
echo "floor start-up [$(values start floor)] ms; text floor start-up [$(values start text)] ms"
echo "the clicked program, after the idle: Rss $(printf '%s' "${figures[clicked_rss ordinary]}" | median) kB," \
  "context switches [$(values clicked_switches ordinary)], threads that ended [$(values clicked_ended ordinary)]"
echo "auto-hide after 6000 ms, error $(printf '%s' "${figures[autohide_error ordinary]}" | median) ms"
