#!/usr/bin/env bash
# Usage: installer.sh BUILD_DIR WINTOOL.exe PREFIX
# Makes the installer with cpack, installs it silently under Wine, starts the installed
# program, then uninstalls it silently: files, Start menu entry and uninstall key go.
set -euo pipefail
build=$1 wintool=$2 prefix=$3
here=$(cd "$(dirname "$0")" && pwd)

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

(cd "$build" && cpack -G NSIS -B "$work" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
installer=$(ls "$work"/Brimlet-*-win64.exe)
echo "installer: $(basename "$installer"), $(stat -c %s "$installer") bytes"

dir="$prefix/drive_c/Program Files/Brimlet"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brimlet"
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brimlet'
# A run before may have left it installed.
[[ -e $dir/Uninstall.exe ]] && wine "C:\\Program Files\\Brimlet\\Uninstall.exe" /S _?="C:\\Program Files\\Brimlet" || true
rm -rf "$dir"

wine "$installer" /S
check "installed to Program Files" yes "$(exists "$dir/brimlet.exe")"
check "with an uninstaller" yes "$(exists "$dir/Uninstall.exe")"
check "and a Start menu shortcut" yes "$(exists "$menu/Brimlet.lnk")"
check "registered for uninstalling" yes "$(key "$uninstallKey")"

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

# The uninstaller runs from a copy of itself and returns at once: wait for its work.
wine "C:\\Program Files\\Brimlet\\Uninstall.exe" /S
for _ in $(seq 100); do [[ -e $dir ]] || break; sleep 0.2; done
check "the program's folder removed" no "$(exists "$dir")"
check "the Start menu entry removed" no "$(exists "$menu")"
check "the uninstall key removed" no "$(key "$uninstallKey")"

echo "$passed passed, $failures failed"
((failures == 0))
