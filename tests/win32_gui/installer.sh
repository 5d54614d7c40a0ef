#!/usr/bin/env bash
# Usage: installer.sh BUILD_DIR WINTOOL.exe PREFIX
# Makes the installer with cpack, installs it silently under Wine, starts the installed
# program, by hand and at a sign-in, then uninstalls it with its entry's quiet command while the
# program runs: the program ends first, as at log-off; files, Start menu entry, start at sign-in
# and the installer's keys are gone when that returns, the settings stay. Installed again with
# /NOSTARTUP, it does not start at sign-in; installed over itself while the program runs, the
# program ends first; a program that does not answer stops the uninstall, which says so in its
# exit code and leaves everything in place.
set -euo pipefail
build=$1 wintool=$2 prefix=$3
here=$(cd "$(dirname "$0")" && pwd)

# A fresh prefix: whatever a run before left installed, half removed or not, is gone.
rm -rf "$prefix"
sh "$here/wine-null-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all
unset DISPLAY
work=$build/installer-test
rm -rf "$work"
mkdir -p "$work"
trap 'wineserver -k 2>/dev/null || true' EXIT

source "$here/check.sh"
exists() { [[ -e $1 ]] && echo yes || echo no; }
key() { wine reg query "$1" >/dev/null 2>&1 && echo yes || echo no; }
value() {  # value KEY NAME: the data of a value, empty when there is none
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        awk -v n="$2" '$1 == n { $1 = $2 = ""; sub(/^ +/, ""); print }'
}
# As a deployment tool uninstalls: the entry's quiet command, and no waiting after it.
uninstall() {
    wine "$wintool" run "$(value "$uninstallKey" QuietUninstallString)"
}
# The installed program, started by hand: $program is its process.
start() {
    wine "C:\\Program Files\\Brimlet\\brimlet.exe" >/dev/null 2>&1 &
    program=$!
    wine "$wintool" wait Quorwick-Software shown 30000 >/dev/null || echo "(the program did not come up)"
}
ended() {  # how the program started by hand has ended: "exit code N", or "running"
    local code=0
    kill -0 "$program" 2>/dev/null && { echo running; return; }
    wait "$program" || code=$?
    echo "exit code $code"
}
gone() { wine "$wintool" wait Quorwick-Software gone 0 >/dev/null && echo yes || echo no; }

(cd "$build" && cpack -G NSIS -B "$work" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
installer=$(ls "$work"/Brimlet-*-win64.exe)
echo "installer: $(basename "$installer"), $(stat -c %s "$installer") bytes"

dir="$prefix/drive_c/Program Files/Brimlet"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brimlet"
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brimlet'
runKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
installerKey='HKLM\Software\Quorwick-Software'
settingsKey='HKLM\Software\QuorwickSoftware\BL'
runValue='"C:\Program Files\Brimlet\brimlet.exe"'
wine "$installer" /S
check "installed to Program Files" yes "$(exists "$dir/brimlet.exe")"
check "with an uninstaller" yes "$(exists "$dir/Uninstall.exe")"
check "and the policy template" "yes yes" "$(exists "$dir/brimlet.admx") $(exists "$dir/en-US/brimlet.adml")"
check "and a Start menu shortcut" yes "$(exists "$menu/Brimlet.lnk")"
check "registered for uninstalling" yes "$(key "$uninstallKey")"
check "with a quiet uninstall" yes "$([[ -n $(value "$uninstallKey" QuietUninstallString) ]] && echo yes || echo no)"
check "starting at sign-in, for all users" "$runValue" "$(value "$runKey" Brimlet)"

# The installed program starts, and ends on a close request with code 0.
wine "C:\\Program Files\\Brimlet\\brimlet.exe" >"$work/brimlet.log" 2>&1 &
program=$!
shown=no
wine "$wintool" wait Quorwick-Software shown 30000 >/dev/null && shown=yes
check "the installed program shows its popup" yes "$shown"
wine "$wintool" post Quorwick-Software 0x10 || kill "$program" 2>/dev/null || true
code=0
wait "$program" || code=$?
check "the installed program's exit code" 0 "$code"

# A sign-in starts it: wineboot starts what Windows starts when a user signs in.
wineboot </dev/null >/dev/null 2>&1
shown=no
wine "$wintool" wait Quorwick-Software shown 30000 >/dev/null && shown=yes
check "a sign-in starts the installed program" yes "$shown"

# Uninstalled while that program runs.
code=0
uninstall || code=$?
check "the quiet uninstall with the program running: its exit code" 0 "$code"
check "the program ended first" yes "$(gone)"
check "the program's folder removed" no "$(exists "$dir")"
check "the Start menu entry removed" no "$(exists "$menu")"
check "the uninstall key removed" no "$(key "$uninstallKey")"
check "the start at sign-in removed" "" "$(value "$runKey" Brimlet)"
check "no installer key left" no "$(key "$installerKey")"
check "the settings kept" yes "$(key "$settingsKey")"

wine "$installer" /S /NOSTARTUP
check "installed with /NOSTARTUP" yes "$(exists "$dir/brimlet.exe")"
check "which leaves out the start at sign-in" "" "$(value "$runKey" Brimlet)"

start
code=0
wine "$installer" /S /NOSTARTUP || code=$?
check "installed over itself with the program running: its exit code" 0 "$code"
check "the program ended first, as at log-off" "exit code 0" "$(ended)"
check "and the program is there" yes "$(exists "$dir/brimlet.exe")"

# A program that does not answer (stopped) cannot end: the uninstall stops before it removes
# anything, and says so.
start
kill -STOP "$program"
code=0
uninstall || code=$?
kill -CONT "$program"
check "the quiet uninstall with a program that does not answer: its exit code" 4 "$code"
check "which removes nothing" "yes yes" "$(exists "$dir/brimlet.exe") $(key "$uninstallKey")"
code=0
uninstall || code=$?
check "uninstalled again once it answers: the exit code" 0 "$code"
check "the program ended first" "exit code 0" "$(ended)"
check "and uninstalled" no "$(exists "$dir")"

echo "$passed passed, $failures failed"
((failures == 0))
