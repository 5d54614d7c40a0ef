#!/usr/bin/env bash
# Usage: msi.sh PACKAGE.msi INSTALLED_TREE ICON CLOSE_BRIMLET.exe WINTOOL.exe BUILD_DIR PREFIX
# The MSI package under Wine's msiexec, as an administrator's deployment runs it: a table of
# steps, each a command line with its exit code and the machine's state after it (files,
# Start menu shortcut, start at sign-in, the preset, which version's uninstall entry, how many
# entries named Brimlet), some with Brimlet running, which must have ended as at log-off. A second package, one version higher, and a rebuild of the same version are built
# from the same tree; the NSIS setup (cpack) meets the package in both orders. Then the tables,
# checked as a validator would, which Debian does not have.
set -euo pipefail
msi=$1 tree=$2 icon=$3 closer=$4 wintool=$5 build=$6 prefix=$7
here=$(cd "$(dirname "$0")" && pwd)
work=$(dirname "$msi")/msi-test
rm -rf "$work" "$prefix"
mkdir -p "$work"

property() { msiinfo export "$1" Property | tr -d '\r' | awk -v n="$2" '$1 == n { print $2 }'; }
version=$(property "$msi" ProductVersion)
bash "$here/../../app/windows/msi.sh" "${version%.*}.$((${version##*.} + 1))" "$tree" "$icon" "$closer" "$work/newer.msi"
bash "$here/../../app/windows/msi.sh" "$version" "$tree" "$icon" "$closer" "$work/rebuilt.msi"
(cd "$build" && cpack -G NSIS -B "$work/nsis" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
declare -A packages=([old]=$msi [new]=$work/newer.msi [rebuilt]=$work/rebuilt.msi [nsis]=$(ls "$work"/nsis/Brimlet-*-win64.exe))
declare -A entries=([old]=$(property "$msi" ProductCode) [new]=$(property "$work/newer.msi" ProductCode))

sh "$here/wine-null-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all
unset DISPLAY
trap 'wineserver -k 2>/dev/null || true' EXIT
trap 'echo "stopped at line $LINENO: $BASH_COMMAND"' ERR
source "$here/check.sh"

dir="$prefix/drive_c/Program Files/Brimlet"
program='C:\Program Files\Brimlet\brimlet.exe'
run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
preset='HKLM\Software\QuorwickSoftware\BL'
userCopy='HKCU\Software\Classes\VirtualStore\MACHINE\Software\QuorwickSoftware\BL'
none='files=no shortcut=no startup=no preset=none hold=none installed=none entries=0'
gone='files=no shortcut=no startup=no preset=0x4/0x0 hold=0x0 installed=none entries=0'
# The key of an installed product's published data: its code's hex digits, each group reversed
# but the last two, whose bytes only are.
packed() {
    local g=${1//[\{\}-]/}
    echo "$(rev <<<"${g:0:8}")$(rev <<<"${g:8:4}")$(rev <<<"${g:12:4}")$(sed -E 's/(.)(.)/\2\1/g' <<<"${g:16}")"
}

# One line: files, shortcut, start at sign-in (yes: the program, quoted), preset Delay/Sound and
# HoldWhenQuiet,
# which packages have an uninstall entry with the icon it shows, how many uninstall entries are
# named Brimlet (this package's and the NSIS setup's). One Wine start for all the registry's answers.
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
    # Now and then, on a busy machine, Wine's reg answers nothing for the uninstall entries,
    # which are always there: then it is asked again.
    for _ in 1 2 3; do
        answers=$(wine cmd /c "reg query $run /v Brimlet & reg query $preset & reg query HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall /s & reg query HKLM\\Software\\Classes\\Installer\\Products /s" 2>/dev/null | tr -d '\r')
        grep -q '\\Uninstall$' <<<"$answers" && break
    done
    local installed=()
    for p in old new; do
        grep -qF "Uninstall\\${entries[$p]}" <<<"$answers" || continue
        awk -v k="$(packed "${entries[$p]}")" '/^HKEY/ { key = $0 } $1 == "ProductIcon" && index(key, k) { found = 1 } END { exit !found }' <<<"$answers" &&
            installed+=("$p") || installed+=("$p-without-icon")
    done
    program=$program awk -v files=$files -v link=$link -v installed="${installed[*]:-none}" '
        $1 == "Brimlet" { start = $0; sub(/^ *Brimlet +REG_SZ +/, "", start); if (start == "\"" ENVIRON["program"] "\"") start = "yes" }
        $1 == "Delay" { d = $3 } $1 == "Sound" { s = $3 } $1 == "HoldWhenQuiet" { h = $3 }
        /\\Uninstall\\/ { uninstall = 1 } /^HKEY/ && !/\\Uninstall\\/ { uninstall = 0 }
        uninstall && $1 == "DisplayName" && $3 == "Brimlet" { n++ }
        END { printf "files=%s shortcut=%s startup=%s preset=%s hold=%s installed=%s entries=%d\n", files, link, start ? start : "no",
              d s == "" ? "none" : d "/" s, h == "" ? "none" : h, installed, n }' <<<"$answers"
}

# step | before it: "Brimlet running" (it must have ended as at log-off, exit code 0), or "the
# preset changed by hand" (to 5/1, HoldWhenQuiet 0) | the command ({old}, {new}, {rebuilt}: a
# package; {nsis}: the NSIS setup; {old-entry}, {new-entry}: a product code) | exit code | state
# after | what the log says when the installation is refused. (Over a rebuild of the installed
# version, Windows answers 1638, another version of this product is installed; Wine's msiexec
# leaves it at 0.)
running='Brimlet running'
steps=(
  "a delay out of range is refused||msiexec /i {old} DELAY=6 SOUND=0|1603|$none|DELAY must be 1, 2, 3, 4 or 5 (a reminder every 15, 30, 45, 60 or 90 minutes)."
  "a sound out of range is refused||msiexec /i {old} DELAY=4 SOUND=on|1603|$none|SOUND must be 1 (reminders sound) or 0 (silent)."
  "half a preset is refused||msiexec /i {old} DELAY=4|1603|$none|DELAY and SOUND make the preset together: give both, or neither."
  "a start-up other than 0 or 1 is refused||msiexec /i {old} STARTUP=no|1603|$none|STARTUP must be 1 (start Brimlet whenever anyone signs in, the default) or 0 (do not)."
  "a hold other than 0 or 1 is refused||msiexec /i {old} HOLDWHENQUIET=yes|1603|$none|HOLDWHENQUIET must be 1 (reminders wait while the desktop asks for quiet) or 0 (they do not)."
  "installed with the settings||msiexec /i {old} DELAY=4 SOUND=0 HOLDWHENQUIET=0|0|files=yes shortcut=yes startup=yes preset=0x4/0x0 hold=0x0 installed=old entries=1|"
  "uninstalled, the preset kept||msiexec /x {old-entry}|0|$gone|"
  "installed over the preset without a preset, and without start-up||msiexec /i {old} STARTUP=0|0|files=yes shortcut=yes startup=no preset=0x4/0x0 hold=0x0 installed=old entries=1|"
  "a rebuild of the same version is the same product||msiexec /i {rebuilt}|0|files=yes shortcut=yes startup=no preset=0x4/0x0 hold=0x0 installed=old entries=1|"
  "upgraded by the newer package, keeping no start-up|$running|msiexec /i {new}|0|files=yes shortcut=yes startup=no preset=0x4/0x0 hold=0x0 installed=new entries=1|"
  "the older package refused over the newer||msiexec /i {old}|1603|files=yes shortcut=yes startup=no preset=0x4/0x0 hold=0x0 installed=new entries=1|A newer version of Brimlet is already installed. To install this one, uninstall that first."
  "uninstalled again|$running|msiexec /x {new-entry}|0|$gone|"
  "installed with a preset and no start-up||msiexec /i {old} DELAY=2 SOUND=1 STARTUP=0 HOLDWHENQUIET=1|0|files=yes shortcut=yes startup=no preset=0x2/0x1 hold=0x1 installed=old entries=1|"
  "repaired: the preset and the start-up as they were||msiexec /i {old} REINSTALL=ALL REINSTALLMODE=vomus|0|files=yes shortcut=yes startup=no preset=0x2/0x1 hold=0x1 installed=old entries=1|"
  "upgraded: the preset given at the first installation again|the preset changed by hand|msiexec /i {new}|0|files=yes shortcut=yes startup=no preset=0x2/0x1 hold=0x1 installed=new entries=1|"
  "uninstalled, the preset kept||msiexec /x {new-entry}|0|files=no shortcut=no startup=no preset=0x2/0x1 hold=0x1 installed=none entries=0|"
  "installed again without settings: the removed product's choices forgotten||msiexec /i {old}|0|files=yes shortcut=yes startup=yes preset=0x2/0x1 hold=0x1 installed=old entries=1|"
  "upgraded with other settings on the command line, which it takes|$running|msiexec /i {new} DELAY=4 SOUND=0 STARTUP=0 HOLDWHENQUIET=0|0|files=yes shortcut=yes startup=no preset=0x4/0x0 hold=0x0 installed=new entries=1|"
  "the NSIS setup refused over the package, changing nothing||{nsis} /S|3|files=yes shortcut=yes startup=no preset=0x4/0x0 hold=0x0 installed=new entries=1|"
  "uninstalled once more||msiexec /x {new-entry}|0|$gone|"
  "the NSIS setup installed, without start-up||{nsis} /S /NOSTARTUP|0|files=yes shortcut=no startup=no preset=0x4/0x0 hold=0x0 installed=none entries=1|"
  "the package takes over the NSIS installation, keeping no start-up|$running|msiexec /i {old}|0|files=yes shortcut=yes startup=no preset=0x4/0x0 hold=0x0 installed=old entries=1|"
  "and uninstalls cleanly||msiexec /x {old-entry}|0|$gone|"
)

# The check that refused an installation, from Wine's trace of msiexec (which logs no error
# text): the last condition that came out false, and the text the package gives it.
refusal() {
    local condition
    condition=$(grep -o 'MSI_EvaluateConditionW 0 <- L".*"' "$1" | tail -1 | sed -E 's/^[^"]*"//; s/"$//; s/\\"/"/g')
    msiinfo export "$msi" LaunchCondition | tr -d '\r' | awk -F'\t' -v c="$condition" '$1 == c { print $2 }'
}

wine reg add "$userCopy" /v Delay /t REG_DWORD /d 5 /f >/dev/null
declare -A windows_paths
# As Wine shows the Linux root: drive Z:. Written out, not asked of winepath, a Wine program
# that a busy machine has seen fail.
for p in "${!packages[@]}"; do windows_paths[$p]=Z:${packages[$p]//\//\\}; done
for i in "${!steps[@]}"; do
    IFS='|' read -r what before command expected after message <<<"${steps[$i]}"
    for p in "${!packages[@]}"; do command=${command//\{$p\}/${windows_paths[$p]}}; done
    for p in old new; do command=${command//\{$p-entry\}/${entries[$p]}}; done
    read -ra args <<<"$command"
    [[ ${args[0]} == msiexec ]] && args+=(/qn)
    if [[ $before == "the preset changed by hand" ]]; then
        wine reg add "$preset" /v Delay /t REG_DWORD /d 5 /f >/dev/null
        wine reg add "$preset" /v HoldWhenQuiet /t REG_DWORD /d 0 /f >/dev/null
    fi
    if [[ $before == "$running" ]]; then
        wine "$program" >/dev/null 2>&1 &
        brimlet=$!
        wine "$wintool" wait Quorwick-Software shown 30000 >/dev/null || echo "(Brimlet did not come up)"
    fi
    status=0
    WINEDEBUG=-all${message:+,trace+msi} wine "${args[@]}" 2>"$work/step$i.log" || status=$?
    # Linux keeps the low 8 bits of an exit code: 1603 arrives as 67.
    check "$what: exit code" "$((expected % 256))" "$status"
    check "$what: state" "$after" "$(state)"
    [[ -z $message ]] || check "$what: saying why" "$message" "$(refusal "$work/step$i.log")"
    if [[ $before == "$running" ]]; then
        ended=no code=0
        kill -0 "$brimlet" 2>/dev/null || { wait "$brimlet" || code=$?; ended="yes, exit code $code"; }
        check "$what: Brimlet asked to end first" "yes, exit code 0" "$ended"
        kill "$brimlet" 2>/dev/null || true
    fi
done
check "every user's copy kept" 0x5 "$(wine reg query "$userCopy" /v Delay | tr -d '\r' | awk '$1 == "Delay" { print $3 }')"

# What a validator checks of the tables, read from them (Debian has no validator):
#  ICE03  every name of a file (installed, removed, a shortcut) or folder is a valid short (8.3)
#         name, or short|long with a valid short one;
#  ICE43  the Start menu shortcut, not advertised, is in a component whose key path is a
#         registry value under HKCU, or HKMU (-1), which is HKLM in this package per machine;
#  ICE57  no component mixes per-user and per-machine data: nothing under HKCU (1), as every
#         component is per machine;
#  ICE60  a file with a version has a language.
# And what an upgrade and a managed installation need: the program's version in the File
# table (so that the version rules replace it), and the public properties in
# SecureCustomProperties (so that an elevated or assigned installation takes them).
table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4 >"$work/$1.idt"; echo "$work/$1.idt"; }
short='[^][ \/:*?"<>|+,;=.]'
not_short() {  # the names given that are neither a short name nor short|long
    local name
    for name; do
        [[ ${name%%|*} =~ ^$short{1,8}(\.$short{1,3})?$ ]] || echo "$name"
    done
}
names=()
while IFS=$'\t' read -r _ _ name _; do names+=("$name"); done <"$(table File)"
while IFS=$'\t' read -r _ _ name _; do names+=("$name"); done <"$(table Shortcut)"
while IFS=$'\t' read -r _ _ name _; do [[ -z $name ]] || names+=("$name"); done <"$(table RemoveFile)"
while IFS=$'\t' read -r _ _ name; do [[ $name == @(.|SourceDir) ]] || names+=("${name%%:*}"); done <"$(table Directory)"
check "ICE03: short names" "" "$(not_short "${names[@]}")"
check "ICE43: the shortcut in a component of its own, with a registry key path under HKMU" \
    "StartMenuShortcut: registry key path under HKMU, of its own component, no file" \
    "$(awk -F'\t' -v c="$(cut -f4 "$(table Shortcut)")" '
        FILENAME ~ /Component/ && $1 == c { registry = int($4 / 4) % 2; key = $6 }
        FILENAME ~ /Registry/ { root[$1] = $2; owner[$1] = $6 }
        FILENAME ~ /File/ && $2 == c { files++ }
        END { printf "%s: %s key path under %s, %s, %s\n", c, registry ? "registry" : "file",
              root[key] == -1 ? "HKMU" : root[key] == 1 ? "HKCU" : "root " root[key],
              owner[key] == c ? "of its own component" : "of another component", files ? files " files" : "no file" }' \
        "$(table Component)" "$(table Registry)" "$(table File)")"
check "ICE57: nothing per user" "" "$(awk -F'\t' '$2 == 1 { print $1 }' "$(table Registry)")"
check "ICE60 and upgrades: the program's version and language" "$version.0 1033" \
    "$(awk -F'\t' '$1 == "brimlet.exe" { print $5, $6 }' "$(table File)")"
check "the public properties secure" "DELAY HOLDWHENQUIET SOUND STARTUP" \
    "$(property "$msi" SecureCustomProperties | tr ';' '\n' | grep -xE 'DELAY|SOUND|STARTUP|HOLDWHENQUIET' | sort | xargs)"

echo "$passed passed, $failures failed"
((failures == 0))
