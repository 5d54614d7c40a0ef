#!/bin/sh
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
# Runs a Windows program under Wine, in the prefix of its build tree (see wine-prefix.sh),
# and exits with the program's exit code (modulo 256). ctest runs the Windows tests through it.
set -eu
WINEPREFIX=$("$(dirname "$0")/wine-prefix.sh" "$1")
export WINEPREFIX WINEDEBUG=-all
# Wine's service processes outlive the program by 2-3 s and inherit its output, so ctest
# would wait for them: start them first, detached (0.2 s, or 1 s when none are running).
# A program that follows within those seconds reuses them.
wineboot </dev/null >/dev/null 2>&1
exec wine "$@"
