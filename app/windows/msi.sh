#!/usr/bin/env bash
# Usage: msi.sh VERSION INSTALLED_TREE ICON CLOSE_BRIMLET.exe OUTPUT.msi, with the program's delay
# choices in the environment (cmake/DelayChoices.cmake): BRIMLET_DELAY_CODES ("1 2 3 4 5"),
# BRIMLET_DELAY_CODES_SPOKEN ("1, 2, 3, 4 or 5") and BRIMLET_DELAY_MINUTES_SPOKEN.
# Builds the MSI from brimlet.wxs with wixl, then adds to it what wixl cannot express: the
# checks of the public properties, the custom actions that remember them, close the running
# programs and take over the NSIS setup's installation, the conditions of the start at sign-in
# and of the preset, the preset's staying on uninstall (a permanent component), and what a
# validator asks of the tables (short file names, the program's version, the shortcut's root).
set -euo pipefail
version=$1 tree=$2 icon=$3 closer=$4 output=$5
here=$(cd "$(dirname "$0")" && pwd)
upgrade_code=469B5C45-80CF-40AD-A865-7EDD7E9EA95B

# One version is one product: the product code is a name-based UUID (version 5) of the version
# in the upgrade code's namespace, so a rebuild of a version is the same product.
name_uuid() {  # name_uuid NAMESPACE NAME
    local hex
    hex=$( (printf "$(sed 's/-//g; s/../\\x&/g' <<<"$1")"; printf %s "$2") | sha1sum | cut -c1-32)
    hex=${hex:0:12}5${hex:13:3}$(printf %x $((0x${hex:16:1} & 0x3 | 0x8)))${hex:17:15}
    echo "${hex:0:8}-${hex:8:4}-${hex:12:4}-${hex:16:4}-${hex:20:12}" | tr a-f A-F
}

# The program file's own version, from its fixed version information.
file_version() {
    local at n
    at=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$1" | head -1 | cut -d: -f1)
    read -ra n < <(od -An -tu2 -j $((at + 8)) -N8 "$1")
    echo "${n[1]}.${n[0]}.${n[3]}.${n[2]}"
}

# wixl takes only paths relative to the folder it runs in.
tree=$(realpath --relative-to=. "$tree") icon=$(realpath --relative-to=. "$icon") closer=$(realpath --relative-to=. "$closer")
wixl --arch x64 -D Version="$version" -D ProductCode="$(name_uuid "$upgrade_code" "$version")" \
    -D SourceDir="$tree" -D Icon="$icon" -D Closer="$closer" -o "$output" "$here/brimlet.wxs"

# Launch conditions are checked before anything is installed; their text is the error.
# (The SQL of an MSI has no escape for a single quote: the texts hold none.)
launch() { echo "INSERT INTO LaunchCondition (Condition, Description) VALUES ('$1', '$2')"; }
delay_ok='NOT DELAY'
for code in $BRIMLET_DELAY_CODES; do delay_ok+=" OR DELAY = \"$code\""; done
# Custom actions, run in both sequences (the interface's, then the installation's) where they
# only set properties: action, type, source, target, condition, sequence.
action() {
    echo "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('$1', $2, '$3', '$4')"
    echo "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('$1', '$5', $6)"
    ((($2 & 0x3f) != 51)) || echo "INSERT INTO InstallUISequence (Action, Condition, Sequence) VALUES ('$1', '$5', $6)"
}
set_property=51 exe_in_binary=2 exe_in_directory=34 ignore_exit_code=64 deferred=1024 no_impersonate=2048
permanent=16 transitive=64 win64=256 registry_key_path=4
queries=(
    "$(launch 'STARTUP = "1" OR STARTUP = "0"' \
        'STARTUP must be 1 (start Brimlet whenever anyone signs in, the default) or 0 (do not).')"
    "$(launch "$delay_ok" "DELAY must be $BRIMLET_DELAY_CODES_SPOKEN (a reminder every $BRIMLET_DELAY_MINUTES_SPOKEN minutes).")"
    "$(launch 'NOT SOUND OR SOUND = "1" OR SOUND = "0"' 'SOUND must be 1 (reminders sound) or 0 (silent).')"
    "$(launch '(DELAY AND SOUND) OR (NOT DELAY AND NOT SOUND)' \
        'DELAY and SOUND make the preset together: give both, or neither.')"
    # After the search of the registry (50), before the launch conditions (100): what the command
    # line does not give, the installed product's choice gives, else the NSIS installation's
    # (its start at sign-in), else the default.
    "$(action RememberedStartup $set_property STARTUP '[REMEMBEREDSTARTUP]' 'NOT STARTUP AND REMEMBEREDSTARTUP' 51)"
    "$(action NsisStartup $set_property STARTUP 0 'NOT STARTUP AND NSISDIR AND NOT STARTSATSIGNIN' 52)"
    "$(action DefaultStartup $set_property STARTUP 1 'NOT STARTUP' 53)"
    "$(action RememberedPreset $set_property UseRememberedPreset 1 \
        'NOT DELAY AND NOT SOUND AND REMEMBEREDDELAY AND REMEMBEREDSOUND' 54)"
    "$(action RememberedDelay $set_property DELAY '[REMEMBEREDDELAY]' UseRememberedPreset 55)"
    "$(action RememberedSound $set_property SOUND '[REMEMBEREDSOUND]' UseRememberedPreset 56)"
    # Before the files in use are looked for (InstallValidate, 1400), when files are to be
    # replaced or removed: every running Brimlet is asked to end, as Restart Manager would.
    "$(action CloseBrimlet $((exe_in_binary + ignore_exit_code)) CloseBrimlet '' \
        'REMOVE OR WIX_UPGRADE_DETECTED OR NSISDIR' 1390)"
    # In the installation's script, before this package's files (ProcessComponents, 1600): the
    # NSIS setup's own uninstaller, silent, run in its folder so that it waits (_?=), which keeps
    # the settings. Its failure stops this installation. What it leaves, itself and its folder,
    # goes with the files this installation removes.
    "$(action UninstallNsis $((exe_in_directory + deferred + no_impersonate)) TARGETDIR \
        '"[NSISDIR]\Uninstall.exe" /S _?=[NSISDIR]' 'NSISDIR AND NOT REMOVE' 1550)"
    "INSERT INTO RemoveFile (FileKey, Component_, FileName, DirProperty, InstallMode) VALUES ('NsisUninstaller', 'Program', 'UNINST~1.EXE|Uninstall.exe', 'NSISDIR', 1)"
    "INSERT INTO RemoveFile (FileKey, Component_, DirProperty, InstallMode) VALUES ('NsisFolder', 'Program', 'NSISDIR', 1)"
    "UPDATE Component SET Condition = 'STARTUP = \"1\"' WHERE Component = 'StartAtSignIn'"
    "UPDATE Component SET Condition = 'DELAY AND SOUND' WHERE Component = 'RememberedPreset'"
    # Transitive: a repair without a preset leaves the one there (permanent) as it is.
    "UPDATE Component SET Condition = 'DELAY AND SOUND', Attributes = $((win64 + registry_key_path + permanent + transitive)) WHERE Component = 'Preset'"
    "UPDATE Registry SET Root = -1 WHERE Component_ = 'StartMenuShortcut'"
    "UPDATE File SET FileName = 'BRIMLE~1.ADM|brimlet.admx' WHERE File = 'brimlet.admx'"
    "UPDATE File SET FileName = 'BRIMLE~1.ADM|brimlet.adml' WHERE FileName = 'brimlet.adml'"  # every language's
    "UPDATE File SET Version = '$(file_version "$tree/brimlet.exe")', Language = '1033' WHERE File = 'brimlet.exe'"
)
# Public properties that a managed installation (elevated, or by Group Policy) may take from
# the command line.
secure=$(msiinfo export "$output" Property | tr -d '\r' | awk -F'\t' '$1 == "SecureCustomProperties" { print $2 }')
queries+=("UPDATE Property SET Value = '${secure:+$secure;}DELAY;SOUND;STARTUP' WHERE Property = 'SecureCustomProperties'")
args=()
for q in "${queries[@]}"; do
    while IFS= read -r line; do args+=(-q "$line"); done <<<"$q"
done
msibuild "$output" "${args[@]}"
