#!/usr/bin/env bash
# The Debian package as a user's machine and a software centre see it: made with cpack from a
# full build, checked by lintian, its autostart entry and icons looked at, and its AppStream
# data composed, what a session starts at log-in listed. Also where `cmake --install` puts the
# autostart entry. Skipped (77) where a tool is missing.
#
# usage: check.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
for tool in cpack lintian dpkg-deb desktop-file-validate appstreamcli file; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
[[ -x /usr/libexec/appstreamcli-compose ]] || { echo "SKIP: appstream-compose is missing"; exit 77; }
# A session's autostart, as openbox runs it (with python3-xdg).
autostarter=$(echo /usr/lib/*/openbox-xdg-autostart)
[[ -x $autostarter ]] && "$autostarter" --version >/dev/null 2>&1 ||
  { echo "SKIP: openbox-xdg-autostart or python3-xdg is missing"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

app_id=example.quorwick.Brimlet
(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
deb=$(echo "$work"/cpack/brimlet_*.deb)
echo "package: $(basename "$deb")"
version=$(dpkg-deb -f "$deb" Version)
check "its version $version has a Debian revision" test "${version%-*}" != "$version"
depends=$(dpkg-deb -f "$deb" Depends)
check "it depends on the sound library that it loads at run time ($depends)" \
  bash -c "grep -Eq '(^|, )libcanberra0( |,|\$)' <<<'$depends'"

# Every error and warning fails, but the one that asks a first upload to close Debian's
# "intent to package" bug: this package is not made for Debian's archive. So do the tags of a
# package without a changelog, a manual page or the hardening, at whatever level this lintian
# gives them (some give the hardening tags as information only).
echo "--- lintian"
lintian_status=0
lintian --display-info --pedantic --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
  "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
cat "$work/lintian.log"
check "lintian finds no error or warning" test "$lintian_status" -eq 0
for tag in no-changelog no-manual-page hardening-no-bindnow hardening-no-fortify-functions \
  hardening-no-relro hardening-no-pie; do
  check "nor $tag" bash -c "! grep -Eq ': $tag( |\$)' '$work/lintian.log'"
done

echo "--- contents"
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$work/conffiles" || true
autostart=etc/xdg/autostart/$app_id.desktop
check "it starts the program at log-in: /$autostart" test -f "$root/$autostart"
check "which dpkg keeps as a conffile" grep -qx "/$autostart" "$work/conffiles"
check "and is a valid desktop entry" desktop-file-validate "$root/$autostart"
exec_line=$(grep '^Exec=' "$root/$autostart" || true)
check "whose $exec_line is the installed program" test -x "$root/usr/bin/${exec_line#Exec=}"
check "the menu's desktop entry is valid" desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
for size in 32 48 64 128; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  check "the ${size} px icon is a $size x $size PNG" \
    grep -q "PNG image data, $size x $size," <(file "$icon" 2>&1)
done
check "the manual page brimlet(1) is there" test -s "$root/usr/share/man/man1/brimlet.1.gz"

echo "--- at log-in"
# What a session would start, with the package's /etc/xdg and a user's ~/.config.
session() {
  XDG_CONFIG_DIRS=$root/etc/xdg XDG_CONFIG_HOME=$work/config PATH=$root/usr/bin:$PATH "$autostarter" --list
}
check "a session starts Brimlet" grep -qx '\[\*\] Brimlet' <(session)
# Turned off as the README says: a copy of the entry in ~/.config/autostart with Hidden=true.
mkdir -p "$work/config/autostart"
cp "$root/$autostart" "$work/config/autostart/"
echo Hidden=true >>"$work/config/autostart/$app_id.desktop"
check "but not once the user's copy of the entry says Hidden=true" grep -qx '\[ \] Brimlet' <(session)
# Removed: dpkg keeps the entry, a conffile, but the program has gone from the PATH.
check "nor once the program is removed and its entry left behind" grep -qx '\[ \] Brimlet' <(
  XDG_CONFIG_DIRS=$root/etc/xdg XDG_CONFIG_HOME=$work/removed PATH=$work/removed "$autostarter" --list)

echo "--- AppStream"
appstreamcli compose --no-color --origin=brimlet --prefix=/usr --result-root="$work/composed" \
  --data-dir="$work/composed/data" --icons-dir="$work/composed/icons" "$root" >"$work/compose.log" 2>&1 ||
  { cat "$work/compose.log"; fail "appstreamcli compose runs"; }
zcat "$work/composed/data/brimlet.xml.gz" >"$work/catalog.xml" 2>/dev/null || true
kept() {
  grep -q "<id>$app_id</id>" "$work/catalog.xml" &&
    grep -q 'icon type="cached" width="64"' "$work/catalog.xml" &&
    grep -q 'icon type="cached" width="128"' "$work/catalog.xml"
}
if kept; then
  echo "ok: a software centre keeps the program, with its icon at 64 and 128 px"
else
  fail "a software centre keeps the program, with its icon at 64 and 128 px"
  cat "$work/compose.log" "$work/catalog.xml"
fi

# cmake --install: desktops read /etc/xdg/autostart, so a system-wide prefix puts the entry
# there; any other prefix keeps it inside itself (as the tests' own installs do).
echo "--- cmake --install"
for case in /usr:/etc /usr/local:/etc /opt/brimlet:/opt/brimlet/etc; do
  prefix=${case%%:*} etc=${case#*:}
  DESTDIR=$work/install$prefix cmake --install "$build" --prefix "$prefix" >/dev/null
  check "prefix $prefix: the autostart entry is in $etc/xdg/autostart" \
    test -f "$work/install$prefix$etc/xdg/autostart/$app_id.desktop"
done

exit "$failed"
