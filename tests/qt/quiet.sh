#!/usr/bin/env bash
# The installed program under each desktop's way of asking for quiet, on a virtual X display
# and a session bus (and a system bus) of the test's own: the real services where Debian has
# them (xfconfd, the dconf service with GNOME's schemas, dunst), small stand-ins serving the
# documented interface where it does not (KDE's Inhibited, logind, a screen saver; the
# Cinnamon and MATE schemas). Started as a user starts it, in quiet: the start-up banner must
# wait, and come within 2 s of the quiet's end.
#
# usage: quiet.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
xfconfd=/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd
for tool in Xvfb xdotool xprop import convert dbus-daemon dbus-send xfconf-query gsettings glib-compile-schemas dunst dunstctl /usr/bin/python3 $xfconfd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || { echo "SKIP: python3-dbus or python3-gi is missing"; exit 77; }

source "$(dirname "$0")/x11_helpers.sh"
make_workspace

cmake --install "$build" --prefix "$work/prefix" >/dev/null
program=$work/prefix/bin/brimlet
standin=$(dirname "$0")/quiet_standin.py
banner=Quorwick-Software

start_display || fail "Xvfb did not start"
pids+=("$xvfb_pid")
xdotool mousemove 5 5

# Cinnamon's and MATE's keys, as their schemas declare them, in a schema folder of the test's own.
mkdir -p "$work/schemas"
cat >"$work/schemas/org.cinnamon.desktop.notifications.gschema.xml" <<'EOF'
<schemalist>
  <schema id="org.cinnamon.desktop.notifications" path="/org/cinnamon/desktop/notifications/">
    <key name="display-notifications" type="b"><default>true</default></key>
  </schema>
</schemalist>
EOF
cat >"$work/schemas/org.mate.NotificationDaemon.gschema.xml" <<'EOF'
<schemalist>
  <schema id="org.mate.NotificationDaemon" path="/org/mate/notification-daemon/">
    <key name="do-not-disturb" type="b"><default>false</default></key>
  </schema>
</schemalist>
EOF
glib-compile-schemas "$work/schemas"

# A fresh session for each row: both buses, the settings, dconf's database and xfconf's store.
session=0
new_session() {
  session=$((session + 1))
  local home=$work/session$session
  mkdir -p "$home/config" "$home/run" "$home/data"
  chmod 700 "$home/run"
  export XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data
  export GSETTINGS_SCHEMA_DIR=$work/schemas GSETTINGS_BACKEND=dconf
  DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$work/bus-pid")
  export DBUS_SESSION_BUS_ADDRESS
  pids+=("$(cat "$work/bus-pid")")
  rm -f "$work/system_bus_socket"
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/system_bus_socket
  export DBUS_SYSTEM_BUS_ADDRESS
  # A system bus that lets the stand-in take logind's name, as the session bus's rules do.
  dbus-daemon --config-file=/usr/share/dbus-1/session.conf --address="$DBUS_SYSTEM_BUS_ADDRESS" --fork --nopidfile \
    --print-pid=3 3>"$work/bus-pid"
  pids+=("$(cat "$work/bus-pid")")
  unset XDG_SESSION_ID XDG_CURRENT_DESKTOP
}
owned() {  # owned --session|--system NAME
  dbus-send "$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q 'boolean true'
}
# serve NAME COMMAND...: a service in the background, up once NAME is owned on its bus.
serve() {
  local name=$1 bus=--session; shift
  [[ $name == org.freedesktop.login1 ]] && bus=--system
  "$@" >/dev/null 2>>"$work/services" &
  pids+=($!)
  wait_for 10 owned $bus "$name" || fail "$name did not come up"
}
set_standin() {  # set_standin NAME PATH true|false
  local bus=--session
  [[ $1 == org.freedesktop.login1 ]] && bus=--system
  dbus-send $bus --print-reply --dest="$1" "$2" test.Brimlet.Set "boolean:$3" >/dev/null
}

# row WHAT QUIET_ON QUIET_OFF [HoldWhenQuiet]: the program started in quiet; no banner for 3 s;
# the quiet ended, the banner within 2 s. With HoldWhenQuiet 0 the banner comes at once.
row() {
  local what=$1 on=$2 off=$3 hold=${4:-}
  eval "$on" || fail "$what: the quiet did not start"
  mkdir -p "$XDG_CONFIG_HOME/brimlet"
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\QuorwickSoftware\\BL]\n"Delay"=dword:00000001\n"Sound"=dword:00000000\n%s' \
    "${hold:+\"HoldWhenQuiet\"=dword:0000000$hold$'\n'}" >"$XDG_CONFIG_HOME/brimlet/local-machine.reg"
  "$program" 2>>"$work/stderr" &
  local pid=$!
  pids+=("$pid")
  if [[ $hold == 0 ]]; then
    wait_for 5 shown "$banner" || fail "$what: with HoldWhenQuiet 0 the banner did not come in the quiet"
    echo "ok: $what"
  else
    sleep 3
    hidden "$banner" || fail "$what: the banner came in the quiet"
    kill -0 "$pid" || fail "$what: the program ended"
    local ended
    ended=$(now_ms)
    eval "$off" || fail "$what: the quiet did not end"
    wait_for 2 shown "$banner" || fail "$what: no banner within 2 s of the quiet's end"
    echo "ok: $what (the banner $(($(now_ms) - ended)) ms after the quiet ended)"
  fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

new_session
serve org.xfce.Xfconf "$xfconfd"
xfce() { xfconf-query -c xfce4-notifyd -p /do-not-disturb -n -t bool -s "$1"; }
row "XFCE do-not-disturb (xfconfd)" "xfce true" "xfce false"
row "XFCE do-not-disturb, HoldWhenQuiet 0" "xfce true" "xfce false" 0
row "XFCE do-not-disturb reset (the property removed)" "xfce true" "xfconf-query -c xfce4-notifyd -p /do-not-disturb -r"

new_session
export XDG_CURRENT_DESKTOP=GNOME
row "GNOME show-banners (dconf)" "gsettings set org.gnome.desktop.notifications show-banners false" \
  "gsettings set org.gnome.desktop.notifications show-banners true"
export XDG_CURRENT_DESKTOP=X-Cinnamon
row "Cinnamon display-notifications (dconf)" "gsettings set org.cinnamon.desktop.notifications display-notifications false" \
  "gsettings reset org.cinnamon.desktop.notifications display-notifications"
export XDG_CURRENT_DESKTOP=MATE
row "MATE do-not-disturb (dconf)" "gsettings set org.mate.NotificationDaemon do-not-disturb true" \
  "gsettings set org.mate.NotificationDaemon do-not-disturb false"

new_session
serve org.freedesktop.Notifications dunst
row "dunst paused" "dunstctl set-paused true" "dunstctl set-paused false"

new_session
serve org.freedesktop.Notifications /usr/bin/python3 "$standin" kde
row "KDE Inhibited (stand-in)" "set_standin org.freedesktop.Notifications /org/freedesktop/Notifications true" \
  "set_standin org.freedesktop.Notifications /org/freedesktop/Notifications false"

new_session
serve org.freedesktop.login1 /usr/bin/python3 "$standin" logind
row "a session locked, logind's LockedHint (stand-in)" \
  "set_standin org.freedesktop.login1 /org/freedesktop/login1/session/auto true" \
  "set_standin org.freedesktop.login1 /org/freedesktop/login1/session/auto false"

new_session
serve org.freedesktop.ScreenSaver /usr/bin/python3 "$standin" screensaver
row "a screen saver active, no logind (stand-in)" "set_standin org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver true" \
  "set_standin org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver false"

new_session
# What xscreensaver says on the root window: "LOCK" while locked, 0 when not blanked.
screensaver_status() { xprop -root -f _SCREENSAVER_STATUS 32i -set _SCREENSAVER_STATUS "$1"; }
row "xscreensaver's lock on the root window (stand-in)" "screensaver_status $((0x4c4f434b))" "screensaver_status 0"

echo "--- a screen locker that says nothing but holds the keyboard and the pointer"
"$build/tests/qt/qt_full_screen" --lock 2>/dev/null &
pids+=($!)
wait_for 5 shown Lock || fail "the locker did not show"
sleep 0.5
"$program" 2>>"$work/stderr" &
pids+=($!)
wait_for 5 shown "$banner" || fail "the banner did not come"
sleep 0.5
import -window root "$work/locked.png"
pixel=$(banner_pixel "$work/locked.png")
[[ $pixel != "#0000FF" ]] || fail "the banner is drawn over the locker"
echo "ok: the banner stays beneath the locker ($pixel)"
