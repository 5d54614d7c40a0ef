#!/usr/bin/env bash
# Usage: e2e.sh BRIMLET.exe WINTOOL.exe PREFIX SCREENSHOTS_DIR
# The real program under Wine in a virtual display: Xvfb, with Wine's own desktop in it so
# that windows get their frames. Driven with the real mouse (xdotool), read back from the
# system's windows (wintool.exe), the registry (wine reg) and screenshots, which stay in
# SCREENSHOTS_DIR for a person to look at.
#
# Five runs: a first start (settings created, popup, panel, About, Apply; ended from the
# taskbar button), a second (settings read back; ended by a log-off while the panel is
# open), one with a wrongly typed setting (the error box; ended with Close), a start beside a
# running program, which opens that one's panel, and one beside a window that the user types
# in, with a screen reader's hook for alerts (wintool type).
set -euo pipefail
brimlet=$1 wintool=$2 prefix=$3 shots=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
mkdir -p "$shots"

source "$here/check.sh"

# ---------------------------------------------------------------- display and prefix

BRIMLET_WINEPREFIX=$prefix "$here/../../scripts/wine-prefix.sh" "$prefix" >/dev/null
export WINEPREFIX=$prefix WINEDEBUG=-all
# A desktop left by an interrupted run would belong to a display that is gone.
wineserver -k 2>/dev/null || true

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
cleanup() {
    wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

# Every program of the prefix on one virtual desktop of 1024 x 768.
if ! grep -q '"Desktop"="Brimlet"' "$prefix/user.reg"; then
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Brimlet /f >/dev/null
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Brimlet /d 1024x768 /f >/dev/null
    wineserver -w
fi

# ---------------------------------------------------------------- helpers

key='HKLM\Software\QuorwickSoftware\BL'
tool() { wine "$wintool" "$@" | tr -d '\r'; }
setting() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { print $2, $3 }'; }

start() {  # start RUN: the program in the background; its exit code goes to $work/exit.RUN
    (
        code=0
        wine "$brimlet" >"$work/brimlet.$1.log" 2>&1 || code=$?
        echo "$code" >"$work/exit.$1"
    ) &
}
exit_code() {  # exit_code RUN: once the program has ended (10 s at most)
    for _ in $(seq 100); do [[ -s $work/exit.$1 ]] && break; sleep 0.1; done
    cat "$work/exit.$1" 2>/dev/null || echo "still running"
}

# Windows' screen is the Wine desktop's X window.
dx=0 dy=0
find_desktop() {
    read -r dx dy < <(xwininfo -name "Brimlet - Wine desktop" |
        awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')
}
click() { xdotool mousemove $((dx + $1)) $((dy + $2)) click 1; }
shot() {  # shot NAME LEFT TOP WIDTH HEIGHT, once the window has painted
    sleep 0.5
    import -window root -crop "${4}x${5}+$((dx + $2))+$((dy + $3))" +repage "png24:$shots/$1.png"
}
control() {  # control WINDOW CAPTION [CLASS]: "x y checked" of a control
    tool children "$1" ${3:+"$3"} | awk -F'|' -v c="$2" \
        '$2 == c { split($3, r, " "); print int((r[1] + r[3]) / 2), int((r[2] + r[4]) / 2), $4; exit }'
}
click_control() {
    local x y checked
    read -r x y checked < <(control "$@")
    click "$x" "$y"
}
checked() { control "$@" | awk '{ print $3 }'; }
wait_for() {  # wait_for TITLE STATE [CLASS]: the window's line from wintool, or nothing
    tool wait "$1" "$2" 15000 ${3:+"$3"} | tail -n +2 || true
}

panel="Brimlet - Control Panel"

# ---------------------------------------------------------------- first start

echo "--- first start: no settings yet"
wine reg delete 'HKLM\Software\QuorwickSoftware' /f >/dev/null 2>&1 || true
# The prefix's first program starts Wine's desktop too: on a busy machine that takes a while.
tool wait Quorwick-Software shown 60000 >"$work/popup" &
waiter=$!
for _ in $(seq 300); do grep -q ready "$work/popup" 2>/dev/null && break; sleep 0.05; done
started=$(date +%s%3N)
start 1
wait "$waiter" || true
read -r shown left top width height cw ch style ex visible < <(grep -v '^ready' "$work/popup") || true
echo "start-up to the popup shown: $((shown - started)) ms (wine brimlet.exe, prefix and desktop running)"
find_desktop
shot popup "$left" "$top" 191 25
import -window root -crop "1024x768+$dx+$dy" +repage "png24:$shots/desktop.png"

check "the popup's client area" "191 25" "$cw $ch"
check "the popup centred on the 1024 x 768 screen" "416 371" "$left $top"
check "the popup always on top" 8 $((0x$ex & 0x8))
check "the popup mapped on the display" yes \
    "$(xwininfo -name Quorwick-Software | grep -q IsViewable && echo yes || echo no)"
check "blue around the text" "0,0,255" \
    "$(convert "$shots/popup.png" -format '%[fx:int(255*p{3,12}.r)],%[fx:int(255*p{3,12}.g)],%[fx:int(255*p{3,12}.b)]' info:)"
yellow=$(convert "$shots/popup.png" -fuzz 25% -fill black +opaque yellow -fill white -opaque yellow \
    -colorspace gray -format '%[fx:int(mean*w*h+0.5)]' info:)
check "yellow text on it" yes "$( ((yellow > 100)) && echo yes || echo "no ($yellow pixels)")"

click $((left + 95)) $((top + 12))
read -r _ pl pt pw ph pcw pch _ < <(wait_for "$panel" shown) || true
check "a click on the popup opens the control panel, its client area" "417 201" "${pcw:-} ${pch:-}"
check "at its place" "260 164" "${pl:-} ${pt:-}"
check "the first start stored Delay" "REG_DWORD 0x2" "$(setting Delay)"
check "and Sound" "REG_DWORD 0x1" "$(setting Sound)"

read -r hidden _ < <(wait_for Quorwick-Software hidden) || true
gone=$((${hidden:-0} - shown))
check "the popup hides itself about 6 s after it showed" yes \
    "$( ((gone >= 5000 && gone <= 8000)) && echo yes || echo "no ($gone ms)")"
shot panel "${pl:-0}" "${pt:-0}" "${pw:-0}" "${ph:-0}"

click_control "$panel" "A&bout"
read -r _ al at aw ah _ < <(wait_for "About Brimlet" shown) || true
check "About opens, the whole window 544 x 361, centred" "544 361 240 203" "${aw:-} ${ah:-} ${al:-} ${at:-}"
shot about "${al:-0}" "${at:-0}" "${aw:-0}" "${ah:-0}"
click_control "About Brimlet" "&OK"
check "OK hides it" yes "$(wait_for "About Brimlet" hidden | grep -q . && echo yes || echo no)"

click_control "$panel" "45 mins"
click_control "$panel" "Off"
check "45 mins and Off checked" "1 1" "$(checked "$panel" "45 mins") $(checked "$panel" "Off")"
click_control "$panel" "&Apply"
check "Apply hides the panel" yes "$(wait_for "$panel" hidden | grep -q . && echo yes || echo no)"
check "and stores Delay" "REG_DWORD 0x3" "$(setting Delay)"
check "and Sound" "REG_DWORD 0x0" "$(setting Sound)"

tool post Brimlet 0x10 0 0 BrimletApp  # "Close" on the taskbar button
check "Close on the taskbar button ends the program with code 0" 0 "$(exit_code 1)"

# ---------------------------------------------------------------- second start

echo "--- second start: the settings read back; a log-off with the panel open"
start 2
wait_for Quorwick-Software shown >"$work/popup"
read -r _ left top _ <"$work/popup" || true
click $((left + 95)) $((top + 12))
wait_for "$panel" shown >/dev/null
check "the panel shows the stored 45 mins and Off" "1 1" "$(checked "$panel" "45 mins") $(checked "$panel" "Off")"
# Changed behind the program's back: the open panel's save on the way out writes only what the
# user applied, so the change stays.
wine reg add "$key" /v Delay /t REG_DWORD /d 5 /f >/dev/null
tool post Brimlet 0x16 1 0 BrimletApp  # WM_ENDSESSION
check "a log-off ends the program with code 0" 0 "$(exit_code 2)"
check "after the open panel saved, the change made behind its back stays" "REG_DWORD 0x5" "$(setting Delay)"

# ---------------------------------------------------------------- a wrongly typed setting

echo "--- a wrongly typed Delay"
wine reg add "$key" /v Delay /t REG_BINARY /d 02000000 /f >/dev/null
start 3
read -r _ bl bt bw bh _ < <(wait_for Brimlet shown "#32770") || true
check "the error box's text" "Invalid data type for 'Delay'" \
    "$(tool children Brimlet "#32770" | awk -F'|' '$1 == "Static" && $2 != "" { print $2; exit }')"
shot error "${bl:-0}" "${bt:-0}" "${bw:-0}" "${bh:-0}"
click_control Brimlet OK "#32770"
read -r _ left top _ < <(wait_for Quorwick-Software shown) || true
check "the popup shows all the same" yes "$([[ -n ${left:-} ]] && echo yes || echo no)"
click $((left + 95)) $((top + 12))
wait_for "$panel" shown >/dev/null
click_control "$panel" "&Close"
check "Close on the panel ends the program with code 0" 0 "$(exit_code 3)"

# ---------------------------------------------------------------- one program a session

echo "--- a second start: the running one's control panel opens, and the second ends"
# The wrongly typed value goes, so that the first of the two comes up with no error box waiting.
wine reg delete "$key" /v Delay /f >/dev/null
start 4
check "the first of the two comes up" yes "$(wait_for Quorwick-Software shown | grep -q . && echo yes || echo no)"
start 5
check "the second start ends with code 0" 0 "$(exit_code 5)"
check "and the running one's control panel opens" yes "$(wait_for "$panel" shown | grep -q . && echo yes || echo no)"
click_control "$panel" "&Close"
check "Close on it ends the first with code 0" 0 "$(exit_code 4)"

# ---------------------------------------------------------------- a person typing elsewhere

echo "--- the banner over a window that the user types in, heard by a screen reader"
wine reg delete 'HKLM\Software\QuorwickSoftware' /f >/dev/null 2>&1 || true
typist=$(tool type Quorwick-Software "$brimlet" 15000) || true
check "the banner raises its alert, an object of role alert (8) with its text" "alert 8 Brimlet Now !" \
    "$(grep -m1 '^alert' <<<"$typist")"
check "keys typed while it shows all reach the window typed in" "typed xyz" "$(grep '^typed' <<<"$typist")"
check "which keeps the keyboard" "foreground yes" "$(grep '^foreground' <<<"$typist")"

echo "screenshots: $shots"
echo "$passed passed, $failures failed"
((failures == 0))
