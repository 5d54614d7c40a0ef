#!/usr/bin/env bash
# Usage: msi.sh PACKAGE.msi INSTALLED_TREE ICON PREFIX
# The MSI package under Wine's msiexec, as an administrator's deployment runs it: a table of
# steps, each a command line with its exit code and the machine's state after it (files,
# Start menu shortcut, start at sign-in, the preset, which version's uninstall entry). A second
# package, one version higher, is built from the same tree for the upgrade.
set -euo pipefail
msi=$1 tree=$2 icon=$3 prefix=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(dirname "$msi")/msi-test
rm -rf "$work" "$prefix"
mkdir -p "$work"

property() { msiinfo export "$1" Property | tr -d '\r' | awk -v n="$2" '$1 == n { print $2 }'; }
version=$(property "$msi" ProductVersion)
bash "$here/../../app/windows/msi.sh" "${version%.*}.$((${version##*.} + 1))" "$tree" "$icon" "$work/newer.msi"
declare -A packages=([old]=$msi [new]=$work/newer.msi)
declare -A entries=([old]=$(property "$msi" ProductCode) [new]=$(property "$work/newer.msi" ProductCode))

sh "$here/wine-null-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all
unset DISPLAY
trap 'wineserver -k 2>/dev/null || true' EXIT
source "$here/check.sh"

dir="$prefix/drive_c/Program Files/Brimlet"
program='C:\Program Files\Brimlet\brimlet.exe'
run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
preset='HKLM\Software\QuorwickSoftware\BL'
userCopy='HKCU\Software\Classes\VirtualStore\MACHINE\Software\QuorwickSoftware\BL'
none='files=no shortcut=no startup=no preset=none installed=none'
gone='files=no shortcut=no startup=no preset=0x4/0x0 installed=none'
# The key of an installed product's published data: its code's hex digits, each group reversed
# but the last two, whose bytes only are.
packed() {
    local g=${1//[\{\}-]/}
    echo "$(rev <<<"${g:0:8}")$(rev <<<"${g:8:4}")$(rev <<<"${g:12:4}")$(sed -E 's/(.)(.)/\2\1/g' <<<"${g:16}")"
}

# One line: files, shortcut, start at sign-in (yes: the program, quoted), preset Delay/Sound,
# which packages have an uninstall entry with the icon it shows. One Wine start for all the registry's answers.
state() {
    local files=no link=no p f
    [[ -e $dir/brimlet.exe && -e $dir/brimlet.admx && -e $dir/en-US/brimlet.adml ]] && files=yes
    # A shortcut to the program itself, not an advertised one (which points at the package). In
    # the Start menu of all users, as Windows has it for a package per machine; Wine's msiexec
    # takes the installing user's.
    for f in "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brimlet.lnk" \
        "$prefix"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs/Brimlet.lnk; do
        [[ -e $f ]] && grep -qaF "$program" "$f" && link=yes
    done
    local answers
    answers=$(wine cmd /c "reg query $run /v Brimlet & reg query $preset & reg query HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall & reg query HKLM\\Software\\Classes\\Installer\\Products /s" 2>/dev/null | tr -d '\r')
    local installed=()
    for p in old new; do
        grep -qF "Uninstall\\${entries[$p]}" <<<"$answers" || continue
        awk -v k="$(packed "${entries[$p]}")" '/^HKEY/ { key = $0 } $1 == "ProductIcon" && index(key, k) { found = 1 } END { exit !found }' <<<"$answers" &&
            installed+=("$p") || installed+=("$p-without-icon")
    done
    program=$program awk -v files=$files -v link=$link -v installed="${installed[*]:-none}" '
        $1 == "Brimlet" { start = $0; sub(/^ *Brimlet +REG_SZ +/, "", start); if (start == "\"" ENVIRON["program"] "\"") start = "yes" }
        $1 == "Delay" { d = $3 } $1 == "Sound" { s = $3 }
        END { printf "files=%s shortcut=%s startup=%s preset=%s installed=%s\n", files, link, start ? start : "no",
              d s == "" ? "none" : d "/" s, installed }' <<<"$answers"
}

# step | msiexec's arguments ({old}, {new}: a package; {old-entry}, {new-entry}: its product
# code) | exit code | state after | what the log says when the installation is refused
steps=(
  "a delay out of range is refused|/i {old} DELAY=6 SOUND=0|1603|$none|DELAY must be 1, 2, 3, 4 or 5 (a reminder every 15, 30, 45, 60 or 90 minutes)."
  "a sound out of range is refused|/i {old} DELAY=4 SOUND=on|1603|$none|SOUND must be 1 (reminders sound) or 0 (silent)."
  "half a preset is refused|/i {old} DELAY=4|1603|$none|DELAY and SOUND make the preset together: give both, or neither."
  "a start-up other than 0 or 1 is refused|/i {old} STARTUP=no|1603|$none|STARTUP must be 1 (start Brimlet whenever anyone signs in, the default) or 0 (do not)."
  "a hold other than 0 or 1 is refused|/i {old} HOLDWHENQUIET=yes|1603|$none|HOLDWHENQUIET must be 1 (reminders wait while the desktop asks for quiet) or 0 (they do not)."
  "installed with the settings|/i {old} DELAY=4 SOUND=0 HOLDWHENQUIET=0|0|files=yes shortcut=yes startup=yes preset=0x4/0x0 installed=old|"
  "uninstalled, the preset kept|/x {old-entry}|0|$gone|"
  "installed over the preset without settings or start-up|/i {old} STARTUP=0|0|files=yes shortcut=yes startup=no preset=0x4/0x0 installed=old|"
  "upgraded by the newer package|/i {new}|0|files=yes shortcut=yes startup=yes preset=0x4/0x0 installed=new|"
  "the older package refused over the newer|/i {old}|1603|files=yes shortcut=yes startup=yes preset=0x4/0x0 installed=new|A newer version of Brimlet is already installed. To install this one, uninstall that first."
  "uninstalled again, the preset kept|/x {new-entry}|0|$gone|"
)

# The check that refused an installation, from Wine's trace of msiexec (which logs no error
# text): the last condition that came out false, and the text the package gives it.
refusal() {
    local condition
    condition=$(grep -o 'MSI_EvaluateConditionW 0 <- L".*"' "$1" | tail -1 | sed -E 's/^[^"]*"//; s/"$//; s/\\"/"/g')
    msiinfo export "$msi" LaunchCondition | tr -d '\r' | awk -F'\t' -v c="$condition" '$1 == c { print $2 }'
}

wine reg add "$userCopy" /v Delay /t REG_DWORD /d 5 /f >/dev/null
for i in "${!steps[@]}"; do
    IFS='|' read -r what arguments expected after message <<<"${steps[$i]}"
    for p in old new; do
        arguments=${arguments//\{$p\}/$(winepath -w "${packages[$p]}")}
        arguments=${arguments//\{$p-entry\}/${entries[$p]}}
    done
    read -ra args <<<"$arguments"
    status=0
    WINEDEBUG=-all${message:+,trace+msi} wine msiexec "${args[@]}" /qn 2>"$work/step$i.log" || status=$?
    # Linux keeps the low 8 bits of an exit code: 1603 arrives as 67.
    check "$what: exit code" "$((expected % 256))" "$status"
    check "$what: state" "$after" "$(state)"
    [[ -z $message ]] || check "$what: saying why" "$message" "$(refusal "$work/step$i.log")"
done
check "the preset's HoldWhenQuiet written, and kept" 0x0 "$(wine reg query "$preset" /v HoldWhenQuiet | tr -d '\r' | awk '$1 == "HoldWhenQuiet" { print $3 }')"
check "every user's copy kept" 0x5 "$(wine reg query "$userCopy" /v Delay | tr -d '\r' | awk '$1 == "Delay" { print $3 }')"

echo "$passed passed, $failures failed"
((failures == 0))
