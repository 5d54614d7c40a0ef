#!/usr/bin/env bash
# Usage: languages.sh BRIMLET.exe WINTOOL.exe PREFIX
# The language that the Windows program takes from the user's display languages (Wine gives a
# program those of its locale): one start per row, the banner's text and direction and the
# control panel's title read back from the system's windows. A null-driver prefix: no display.
set -euo pipefail
brimlet=$1 wintool=$2 prefix=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/check.sh"

sh "$here/wine-null-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all
tool() { LANG=C.UTF-8 wine "$wintool" "$@" | tr -d '\r'; }

# end_program PID: WM_CLOSE to the main window ends the program; where it has none, a kill.
end_program() {
    tool post Quorwick-Software $((0x10)) >/dev/null || kill "$1"
    wait "$1" || true
}

# row LOCALE BANNER PANEL_TITLE MIRRORED
row() {
    local locale=$1 banner=$2 title=$3 mirrored=$4 popup text exstyle
    LANG=$locale LC_ALL=$locale wine "$brimlet" >/dev/null 2>&1 &
    local program=$!
    if ! popup=$(tool wait Quorwick-Software shown 20000 | tail -1); then
        check "$locale: the banner comes up within 20 s (the program $(kill -0 "$program" 2>/dev/null &&
            echo runs || echo has ended))" yes no
        end_program "$program"
        return
    fi
    text=$(tool children Quorwick-Software | awk -F'|' '{ print $2; exit }')
    exstyle=$((0x$(awk '{ print $9 }' <<<"$popup")))
    # A click on the banner's margin brings up the control panel.
    tool post Quorwick-Software $((0x201)) 1 $((12 << 16 | 3)) >/dev/null
    tool post Quorwick-Software $((0x202)) 0 $((12 << 16 | 3)) >/dev/null
    local shown=no
    tool wait "$title" shown 30000 >/dev/null && shown=yes
    check "$locale: the banner" "$banner" "$text"
    check "$locale: the panel's title" yes "$shown"
    check "$locale: mirrored" "$mirrored" "$(((exstyle & 0x400000) != 0))"
    end_program "$program"
}

row de_DE.UTF-8 "Zeit für Brimlet!" "Brimlet - Einstellungen" 0
row de_AT.UTF-8 "Zeit für Brimlet!" "Brimlet - Einstellungen" 0
row pt_BR.UTF-8 "Hora do Brimlet!" "Brimlet - Painel de controle" 0
row ja_JP.UTF-8 "Brimlet の時間です！" "Brimlet - コントロール パネル" 0
row ar_EG.UTF-8 "حان وقت Brimlet!" "Brimlet - لوحة التحكم" 1
row pt_PT.UTF-8 "Brimlet Now !" "Brimlet - Control Panel" 0
row sv_SE.UTF-8 "Brimlet Now !" "Brimlet - Control Panel" 0
row en_US.UTF-8 "Brimlet Now !" "Brimlet - Control Panel" 0
echo "$passed passed, $failures failed"
((failures == 0))
