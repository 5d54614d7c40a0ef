#!/usr/bin/env bash
# Installs what is needed, builds Brimlet for Linux and for Windows, and runs every test:
# the Linux build natively, the Windows build under Wine, the Linux build once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a minute of fuzzing the registry file.
#
# The steps overlap where they can. What the builds need installs first; the packages that only
# the tests use install in the background while the presets build, one after the other, each on
# every core but at a low priority. Each preset's suite starts once its build is done and those
# packages are in (see below for which suites run side by side, and how many tests at a time),
# and runs beside the builds that follow, ahead of them for the processor: several tests time
# what they see on the screen, and a build must not slow them. A suite's output goes to
# build/test-logs/PRESET.log, printed whole if it fails. The exit code is 0 only if every step
# passed.
set -euo pipefail
cd "$(dirname "$0")/.."

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
started=$SECONDS
took() { echo "$(($SECONDS - $1)) s"; }

# The suites and the build still running when a step fails end with the script.
declare -A running
trap 'for pid in "${running[@]}"; do kill -- "-$pid" 2>/dev/null || true; done' EXIT

step=$SECONDS
bash scripts/install-deps.sh build
echo "=== what the builds need installed in $(took "$step")"
echo "=== the tests' other packages install in the background (log: $logs/install-deps.log)"
# What the Linux suites need installs first, and Wine, which only the Windows suite uses, after.
# What came of each, once it has ended: "installed" or "failed", and the seconds it took.
linux_tests_installed=$logs/linux-tests-packages installed=$logs/tests-packages
(
  step=$SECONDS
  # stage MARKER [STAGE]: install-deps.sh STAGE, and what came of it into MARKER.
  stage() {
    local outcome=installed
    bash scripts/install-deps.sh "${@:2}" >>"$logs/install-deps.log" 2>&1 || outcome=failed
    echo "$outcome $(($SECONDS - step))" >"$1.part" && mv "$1.part" "$1"
  }
  stage "$linux_tests_installed" linux-tests
  stage "$installed"
) &
installing=$!

# Suites share no display and no Wine prefix. The Linux suites' tests mostly wait for what the
# program shows, two at a time; under Wine a test keeps a processor busy the whole time, so the
# Windows suite runs its tests one at a time. Several tests time what they see on the screen or
# check where the focus is, and on a small machine two suites at once would slow each other past
# what those tests allow: with four processors or more (BRIMLET_SUITES_SIDE_BY_SIDE=1 or 0
# decides otherwise) the suites run side by side, with fewer one after the other.
processors=$(nproc)
side_by_side=${BRIMLET_SUITES_SIDE_BY_SIDE:-$((processors >= 4))}
echo "=== $processors processors: the suites run $( ((side_by_side)) && echo side by side || echo one after the other)"

# in_session NICE COMMAND...: COMMAND in the background, in a session and process group of its
# own at that priority. Where the kernel shares the processors between sessions before it weighs
# the priorities within each (its autogroups), a priority holds only with the session's own.
in_session() {
  setsid bash -c 'echo "$0" 2>/dev/null >/proc/self/autogroup; exec nice -n "$0" "$@"' "$@" &
}

# suite PRESET: its tests, in a session of their own, into the preset's log, once the
# tests' packages are in; after the suites started before it, unless they run side by side. The
# builds go on meanwhile.
# The minute of fuzzing uses no display and times nothing: it runs at once, at the builds' low
# priority, on what processor time the other suites leave.
suite() {
  local lock=$logs/suites.lock priority=0 jobs=${BRIMLET_SUITE_JOBS:-2} packages=$linux_tests_installed
  ((side_by_side)) && lock=$logs/$1.lock
  [[ $1 == windows ]] && jobs=1 packages=$installed
  [[ $1 == fuzz ]] && lock=$logs/$1.lock priority=15
  in_session "$priority" bash -c 'until [[ -e $0 ]]; do sleep 1; done
    [[ $(<"$0") == installed* ]] || { echo "the tests'"'"' packages did not install"; exit 1; }
    exec flock "$1" ctest --preset "$2" --parallel "$3"' "$packages" "$lock" "$1" "$jobs" >"$logs/$1.log" 2>&1
  running[$1]=$!
  echo "=== $1: tests start once the tests' packages are in (log: $logs/$1.log)"
}

# The sanitizer build comes after the others: its suite, slowed most by the sanitizers, is the one
# whose clocks a build beside it would upset. The fuzz target, quick to build, comes last, and
# its minute of fuzzing keeps busy the processor that the last suite leaves idle.
presets=(linux windows linux-asan fuzz)
for preset in "${presets[@]}"; do
  echo "=== $preset: build"
  step=$SECONDS
  cmake --preset "$preset" >"$logs/$preset-configure.log" || { cat "$logs/$preset-configure.log"; exit 1; }
  in_session 15 cmake --build --preset "$preset"
  running[build]=$!
  wait "${running[build]}"
  unset "running[build]"
  echo "=== $preset: built in $(took "$step")"
  suite "$preset"
done

failed=()
# The builds may be done before the installation is.
wait "$installing"
read -r outcome took_to_install <"$installed" 2>/dev/null || outcome=
if [[ $outcome == installed ]]; then
  read -r _ took_for_linux <"$linux_tests_installed"
  echo "=== the tests' packages installed: the Linux suites' in $took_for_linux s, all in $took_to_install s"
else
  cat "$logs/install-deps.log"
  echo "=== FAILED: installing the tests' packages" >&2
fi
for preset in "${presets[@]}"; do
  if wait "${running[$preset]}"; then
    echo "=== $preset: $(grep -E 'tests passed|Total Test time' "$logs/$preset.log" | paste -sd' ')"
  else
    echo "=== $preset: tests FAILED; its log:" >&2
    sed "s/^/[$preset] /" "$logs/$preset.log" >&2
    failed+=("$preset")
  fi
  unset "running[$preset]"
done

echo "=== all done in $(took "$started")"
# The suites' counts together, as ctest counts each: "N passed, N failed".
(cd "$logs" && awk '/tests passed, [0-9]+ tests failed out of/ { total += $NF; failed += $(NF - 5) }
     END { printf "%d passed, %d failed\n", total - failed, failed }' "${presets[@]/%/.log}") 2>/dev/null || true
if ((${#failed[@]})); then
  echo "=== FAILED: the tests of ${failed[*]}" >&2
  exit 1
fi
