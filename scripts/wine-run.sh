#!/bin/sh
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
# Runs a Windows program under Wine, in the prefix of its build tree, and exits with
# the program's exit code (modulo 256). ctest runs the Windows tests through it.
# The wineserver is left to end on its own (~2 s after the program): a test that
# follows reuses it.
set -eu
WINEPREFIX=$("$(dirname "$0")/wine-prefix.sh" "$1")
export WINEPREFIX WINEDEBUG=-all
exec wine "$@"
