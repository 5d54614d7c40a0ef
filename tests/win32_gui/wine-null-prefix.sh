#!/bin/sh
# Usage: wine-null-prefix.sh PREFIX
# Prepares a Wine prefix (a copy of the build's template, see scripts/wine-prefix.sh) whose
# windows need no display: the null graphics driver. Windows, timers and posted input work.
set -eu
prefix=$1
BRIMLET_WINEPREFIX=$prefix "$(dirname "$0")/../../scripts/wine-prefix.sh" "$prefix" >/dev/null
grep -q '"Graphics"="null"' "$prefix/user.reg" 2>/dev/null && exit 0
export WINEPREFIX="$prefix" WINEDEBUG=-all
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
# The desktop process that the command above started still has no driver: let it end.
wineserver -w
