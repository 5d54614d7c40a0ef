#!/usr/bin/env bash
# Usage: msi.sh VERSION INSTALLED_TREE ICON OUTPUT.msi
# Builds the MSI from brimlet.wxs with wixl, then adds to it what wixl cannot express: the
# checks of the public properties, the conditions of the start at sign-in and of the preset,
# and the preset's staying on uninstall (a permanent component).
set -euo pipefail
version=$1 tree=$2 icon=$3 output=$4
here=$(cd "$(dirname "$0")" && pwd)

# wixl takes only paths relative to the folder it runs in.
tree=$(realpath --relative-to=. "$tree") icon=$(realpath --relative-to=. "$icon")
wixl --arch x64 -D Version="$version" -D SourceDir="$tree" -D Icon="$icon" -o "$output" "$here/brimlet.wxs"

# Launch conditions are checked before anything is installed; their text is the error.
# (The SQL of an MSI has no escape for a single quote: the texts hold none.)
launch() { echo "INSERT INTO LaunchCondition (Condition, Description) VALUES ('$1', '$2')"; }
delay_ok='NOT DELAY OR DELAY = "1" OR DELAY = "2" OR DELAY = "3" OR DELAY = "4" OR DELAY = "5"'
permanent=16 win64=256 registry_key_path=4
msibuild "$output" \
    -q "$(launch 'STARTUP = "1" OR STARTUP = "0"' \
        'STARTUP must be 1 (start Brimlet whenever anyone signs in, the default) or 0 (do not).')" \
    -q "$(launch "$delay_ok" 'DELAY must be 1, 2, 3, 4 or 5 (a reminder every 15, 30, 45, 60 or 90 minutes).')" \
    -q "$(launch 'NOT SOUND OR SOUND = "1" OR SOUND = "0"' 'SOUND must be 1 (reminders sound) or 0 (silent).')" \
    -q "$(launch '(DELAY AND SOUND) OR (NOT DELAY AND NOT SOUND)' \
        'DELAY and SOUND make the preset together: give both, or neither.')" \
    -q "$(launch 'NOT HOLDWHENQUIET OR HOLDWHENQUIET = "1" OR HOLDWHENQUIET = "0"' \
        'HOLDWHENQUIET must be 1 (reminders wait while the desktop asks for quiet) or 0 (they do not).')" \
    -q "UPDATE Component SET Condition = 'STARTUP = \"1\"' WHERE Component = 'StartAtSignIn'" \
    -q "UPDATE Component SET Condition = 'DELAY AND SOUND', Attributes = $((win64 + registry_key_path + permanent)) WHERE Component = 'Preset'" \
    -q "UPDATE Component SET Condition = 'HOLDWHENQUIET', Attributes = $((win64 + registry_key_path + permanent)) WHERE Component = 'HoldWhenQuietPreset'"
