# Sourced by the end-to-end tests and the benchmarks: a virtual X display of their own, and
# ways to wait for the program's windows on it, measure them and click them; and the
# benchmarks' priority and arithmetic.

# start_display [XVFB_SCREEN_ARGUMENTS...]: starts Xvfb, with one 1280 x 800 screen unless told
# otherwise, on a free display, numbered high, clear of the low numbers that desktops and
# other test runs take, and exports DISPLAY. Sets xvfb_pid.
start_display() {
  local display=$((200 + RANDOM % 500)) try wait screens=("$@")
  ((${#screens[@]})) || screens=(-screen 0 1280x800x24)
  for try in $(seq 20); do
    if [[ ! -e /tmp/.X$display-lock ]]; then
      # -noreset: a program that starts as the last one ends must not find the server resetting.
      Xvfb ":$display" "${screens[@]}" -nolisten tcp -noreset 2>/dev/null &
      xvfb_pid=$!
      for wait in $(seq 100); do
        if [[ -S /tmp/.X11-unix/X$display ]]; then
          export DISPLAY=:$display
          unset WAYLAND_DISPLAY QT_QPA_PLATFORM
          return 0
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.05
      done
      kill "$xvfb_pid" 2>/dev/null
    fi
    display=$((display + 1))
  done
  return 1
}

# A scratch folder in $work, removed on exit with every process listed in $pids.
make_workspace() {
  work=$(mktemp -d)
  pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
}

# fail WHAT: says what failed, and what the program said on its standard error
# ($work/stderr, where the tests send it), and ends the test.
fail() {
  echo "FAIL: $*" >&2
  grep -v '^ALSA' "$work/stderr" 2>/dev/null | sed 's/^/    the program said: /' >&2
  exit 1
}

# The clock in milliseconds, read by bash itself: the waits read it at every poll.
now_ms() { echo $((${EPOCHREALTIME//[^0-9]/} / 1000)); }

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds; fails after SECONDS. What it waited
# for came between changed_after and changed_by (milliseconds): a poll takes a while, the longer
# the busier the machine, so a duration is measured between such brackets, not between polls.
wait_for() {
  local deadline=$(($(now_ms) + $1 * 1000)) poll
  shift
  changed_after=$(now_ms)
  poll=$changed_after
  until "$@"; do
    (($(now_ms) < deadline)) || return 1
    sleep 0.01
    changed_after=$poll
    poll=$(now_ms)
  done
  changed_by=$(now_ms)
}

# The visible window of that exact title.
window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
shown() { [[ -n $(window "$1") ]]; }
hidden() { [[ -z $(window "$1") ]]; }

# geometry TITLE: "left top width height" of the window's client area.
geometry() {
  xwininfo -id "$(window "$1")" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}
# pixel SCREENSHOT X Y: the colour there, as #RRGGBB.
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | tail -1 | grep -o '#[0-9A-F]\{6\}'; }
# banner_pixel SCREENSHOT: the colour in the margin of a banner centred on a 1280 x 800 screen.
banner_pixel() { pixel "$1" $(((1280 - 191) / 2 + 3)) $(((800 - 25) / 2 + 12)); }
# click TITLE X Y: a left click at a point of the window's client area.
click() {
  xdotool mousemove --window "$(window "$1")" "$2" "$3" click 1
  xdotool mousemove 5 5
}

# at_real_time SCRIPT ARGUMENTS...: runs the benchmark SCRIPT again at a real-time priority,
# above whatever else the machine is busy with, where the system allows it; once, marking it
# in BRIMLET_BENCH_PRIORITY. Returns only where it does not.
at_real_time() {
  if [[ -z ${BRIMLET_BENCH_PRIORITY:-} ]] && chrt -f 1 true 2>/dev/null; then
    BRIMLET_BENCH_PRIORITY=real-time exec chrt -f 1 bash "$@"
  fi
}

# median: the median of the numbers read, any number to a line.
median() { tr ' ' '\n' | sort -g | awk 'NF {v[++n] = $1} END {print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
