#!/usr/bin/env bash
# Not a test: figures of the installed program against the Qt floors (tests/qt/floor.cpp: one
# bare frameless 191 x 25 window; and the text floor, the same window showing one line of text
# in the banner's font), all on one virtual X display without a window manager. Each round
# starts the floors and the program in turn (the order rotates), then a second program that
# is clicked, then leaves them all idle side by side. Prints the medians of the rounds and the
# program's ratios to each floor; every figure is printed, none is judged.
#
# usage: bench.sh BUILD_DIR [IDLE_SECONDS=60] [ROUNDS=5]    (BUILD_DIR with its tests built)
set -euo pipefail

build=$(cd "$1" && pwd)
idle=${2:-60}
rounds=${3:-5}
floor=$build/tests/qt/qt_floor
[[ -x $floor ]] || { echo "$floor is missing: build the tests first" >&2; exit 1; }
for tool in Xvfb xdotool xev; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
source "$(dirname "$0")/x11_helpers.sh"

make_workspace
cmake --install "$build" --prefix "$work/prefix" >/dev/null
program=$work/prefix/bin/brimlet
start_display || { echo "Xvfb did not start" >&2; exit 1; }
pids+=("$xvfb_pid")
# The pointer and the keys, from one xdotool that reads its commands as they come: a click
# reaches the display without waiting for a program to start.
coproc XDO { exec xdotool - >/dev/null 2>&1; }
pids+=("$XDO_PID")
input() { echo "$*" >&"${XDO[1]}"; }
input mousemove 5 5  # away from the middle, where the banner comes up: no hint

# Every window created, mapped or unmapped on the display, as "MICROSECONDS EVENT WINDOW".
events=$work/events
clock_us() { echo "${EPOCHREALTIME/./}"; }
xev -root -event substructure 2>/dev/null | while IFS= read -r line; do
  if [[ $line =~ ^([A-Za-z]+)\ event, ]]; then
    event=${BASH_REMATCH[1]} at=$(clock_us)
  elif [[ -n ${event:-} && $line =~ window\ (0x[0-9a-f]+) ]]; then
    echo "$at $event ${BASH_REMATCH[1]}"
    event=
  fi
done >"$events" &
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

declare -A figures  # "figure program" -> the rounds' values, one a line
add() { figures[$1 $2]+="$3"$'\n'; }
for round in $(seq "$rounds"); do
  # Each program start is a first start: it creates the settings, and the sound is on.
  export XDG_CONFIG_HOME=$work/config-$round
  everyone=(floor text brimlet)
  order=("${everyone[@]:round % 3}" "${everyone[@]:0:round % 3}")
  for who in "${order[@]}"; do
    if [[ $who == floor ]]; then
      launch "$floor"
      floor_pid=$pid
    elif [[ $who == text ]]; then
      launch "$floor" text
      text_pid=$pid
    else
      launch "$program"
      brimlet_pid=$pid banner=$window banner_mapped=$mapped_at
    fi
    add start "$who" "$mapped"
    add created "$who" "$created"
    sleep 0.3
  done

  # The clicks, in a program of their own, so that the idle one stays as the user left it
  # between reminders. The first click comes as soon as a hand could give it.
  export XDG_CONFIG_HOME=$work/config-$round-clicked
  launch "$program"
  clicked_pid=$pid clicked_banner=$window clicked_mapped=$mapped_at
  sleep 0.3
  unset panel
  click_to_panel "$clicked_banner"
  add first_click brimlet "$panel_ms"
  apply_and_leave
  sleep 0.6  # longer than a double click
  click_to_panel "$clicked_banner"
  add later_click brimlet "$panel_ms"
  apply_and_leave

  # Idle between reminders: the banners have hidden themselves.
  hidden_at=$(next UnmapNotify "$banner_mapped" "$banner" | cut -d' ' -f1)
  next UnmapNotify "$clicked_mapped" "$clicked_banner" >/dev/null
  add autohide_error brimlet "$(ms $((hidden_at - banner_mapped - 6000000)))"
  before_floor=$(switches "$floor_pid") before_text=$(switches "$text_pid") before_brimlet=$(switches "$brimlet_pid")
  before_clicked=$(switches "$clicked_pid")
  threads_clicked=$(threads "$clicked_pid")
  sleep "$idle"
  add switches floor $(($(switches "$floor_pid") - before_floor))
  add switches text $(($(switches "$text_pid") - before_text))
  add switches brimlet $(($(switches "$brimlet_pid") - before_brimlet))
  add clicked_switches brimlet $(($(switches "$clicked_pid") - before_clicked))
  add clicked_ended brimlet $((threads_clicked - $(threads "$clicked_pid")))
  add clicked_rss brimlet "$(kb "$clicked_pid" Rss)"
  for who in floor text brimlet; do
    p=${who}_pid
    add rss "$who" "$(kb "${!p}" Rss)"
    add anonymous "$who" "$(kb "${!p}" Anonymous)"
    add threads "$who" "$(awk '/^Threads:/ {print $2}' /proc/"${!p}"/status)"
  done
  kill -TERM "$floor_pid" "$text_pid" "$brimlet_pid" "$clicked_pid"
  wait "$floor_pid" "$text_pid" "$brimlet_pid" "$clicked_pid" || true
  echo "round $round of $rounds done" >&2
done

median() { sort -g | awk 'NF {v[++n] = $1} END {print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2}'; }
values() { printf '%s' "${figures[$1 $2]}" | paste -sd' '; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
# row TITLE FIGURE UNIT [FLOOR_FIGURE]: the medians and the program's ratios to each floor; the
# program's figure is held against the floors' FLOOR_FIGURE (by default the same one).
row() {
  local floor_median text_median brimlet_median
  floor_median=$(printf '%s' "${figures[${4:-$2} floor]}" | median)
  text_median=$(printf '%s' "${figures[${4:-$2} text]}" | median)
  brimlet_median=$(printf '%s' "${figures[$2 brimlet]}" | median)
  printf '%-46s %10s %10s %10s %6s %6s   brimlet [%s]\n' "$1" "$floor_median $3" "$text_median $3" "$brimlet_median $3" \
    "$(ratio "$brimlet_median" "$floor_median")" "$(ratio "$brimlet_median" "$text_median")" "$(values "$2" brimlet)"
}
echo
echo "medians of $rounds rounds; idle $idle s; ratios of Brimlet to the bare floor and to the text floor"
printf '%-46s %10s %10s %10s %6s %6s\n' figure "Qt floor" "text floor" Brimlet "/floor" "/text"
row "start-up, exec to the first window mapped" start ms
row "exec to the first X window created" created ms
row "Rss after the idle" rss kB
row "anonymous memory after the idle" anonymous kB
row "context switches in the idle, all threads" switches ""
row "threads" threads ""
row "first click to the panel mapped (vs start-up)" first_click ms start
row "a later click to the panel mapped (vs start-up)" later_click ms start
echo "floor start-up [$(values start floor)] ms; text floor start-up [$(values start text)] ms"
echo "the clicked program, after the idle: Rss $(printf '%s' "${figures[clicked_rss brimlet]}" | median) kB," \
  "context switches [$(values clicked_switches brimlet)], threads that ended [$(values clicked_ended brimlet)]"
echo "auto-hide after 6000 ms, error $(printf '%s' "${figures[autohide_error brimlet]}" | median) ms"
