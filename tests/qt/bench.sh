#!/usr/bin/env bash
# Not a test: figures of the installed program in a virtual X display without a window
# manager. Prints start-up time, memory, idle wake-ups, threads and the auto-hide's accuracy.
#
# usage: bench.sh BUILD_DIR [IDLE_SECONDS=60]
set -euo pipefail

build=$(cd "$1" && pwd)
idle=${2:-60}
runs=5
source "$(dirname "$0")/x11_helpers.sh"

make_workspace

cmake --install "$build" --prefix "$work/prefix" >/dev/null
program=$work/prefix/bin/brimlet
start_display || { echo "Xvfb did not start" >&2; exit 1; }
pids+=("$xvfb_pid")
xdotool mousemove 5 5
popup=Quorwick-Software

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# Context switches of all the process's threads, voluntary and not.
switches() { cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ {n += $2} END {print n}'; }
kb() { awk -v key="$2:" '$1 == key {print $2}' /proc/"$1"/smaps_rollup; }

startups=() shown=()
for run in $(seq "$runs"); do
  # Each start is a first start: it creates the settings, and the sound is on.
  export XDG_CONFIG_HOME=$work/config-$run
  started=$(now_ms)
  "$program" 2>/dev/null &
  pid=$!
  pids+=("$pid")
  wait_for 10 shown "$popup"
  mapped=$(now_ms)
  startups+=($((mapped - started)))
  wait_for 10 hidden "$popup"
  shown+=($(($(now_ms) - mapped)))
  if ((run < runs)); then
    kill -TERM "$pid"
    wait "$pid" || true
  fi
done

echo "start-up, exec to the popup on the screen (median of $runs): $(printf '%s\n' "${startups[@]}" | median) ms  [${startups[*]}]"
errors=()
for ms in "${shown[@]}"; do errors+=($((ms - 6000))); done
echo "auto-hide after 6000 ms, error (median of $runs): $(printf '%s\n' "${errors[@]}" | median) ms  [${errors[*]}]  (polled every ~10 ms)"
echo "after the popup has hidden: Rss $(kb "$pid" Rss) kB, Pss $(kb "$pid" Pss) kB, threads $(awk '/^Threads:/ {print $2}' /proc/"$pid"/status)"
before=$(switches "$pid")
sleep "$idle"
after=$(switches "$pid")
echo "idle: $((after - before)) context switches in ${idle} s ($(((after - before) * 60 / idle)) a minute)"
kill -TERM "$pid"
wait "$pid" || true
