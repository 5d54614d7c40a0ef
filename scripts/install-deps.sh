#!/usr/bin/env bash
# Installs the Debian packages that Brimlet needs. Idempotent: installs only what is missing.
# Run as root, or with sudo available.
#
# usage: install-deps.sh [run|build|linux-tests]
#   run          what building, installing and running the Linux program needs (scripts/run.sh)
#   build        that and what building every preset with its tests needs
#   linux-tests  that and what running the Linux program's tests needs
#   no argument  that and Wine, which runs the Windows program's tests (scripts/test.sh)
# On a throwaway machine (CI=true, as CI services set it) dpkg skips its fsyncs and the packages'
# documentation: a crash there loses nothing worth keeping, and nobody reads the manuals.
set -euo pipefail

run_packages=(
  # build, install, and make the Debian package (cpack -G DEB: dpkg-shlibdeps, file)
  cmake ninja-build g++ pkg-config imagemagick dpkg-dev file
  # the catalogues of the program's texts (msgfmt)
  gettext
  # Linux program: Qt 6 Widgets, the desktop's event sound, X11 and its Xinerama extension
  qt6-base-dev libgl-dev libcanberra-dev libxcb1-dev libxcb-xinerama0-dev
  # the toolkit's own texts (the error box's button) in the program's languages
  qt6-translations-l10n
  # the faces that draw the layouts' fonts at their widths
  fonts-liberation2 fonts-dejavu-core fonts-dejavu-extra
)
build_packages=(
  # Windows program: cross compiler, resources, installer, MSI package, policy template's check
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 nsis icoutils
  wixl msitools libxml2-utils
  # the tests' framework, built from its sources for each preset
  googletest
  # the sanitizer run and the fuzz target
  clang libclang-rt-14-dev
)
test_packages=(
  # tests
  xvfb xauth xdotool x11-utils
  appstream appstream-compose desktop-file-utils lintian openbox python3-xdg
  # the window managers that the windows' places, sizes and stacking are checked under; sway
  # with XWayland, Qt's Wayland platform, and Wayland's tools to type (wtype) and take
  # screenshots (grim)
  metacity mutter kwin-x11 kwin-style-breeze fluxbox sway xwayland qt6-wayland wtype grim
  # what screen readers see: a session bus of the tests' own, the accessibility bus and its
  # Python bindings; and a dark high-contrast theme for Qt programs
  dbus-daemon at-spi2-core python3-pyatspi qt6ct
  # the sound server's client libraries, as a usual desktop has them, for the alerts to load
  libcanberra-pulse
  # the languages: the locales that the language test makes (localedef's sources), and faces
  # with the Japanese, Chinese and Arabic letters that the layouts' fonts lack
  locales fonts-vlgothic fonts-wqy-microhei fonts-kacst
  # the desktops' do-not-disturb and screen lock: their real services, the stand-ins' Python
  # bindings, and dbus-send and the schema compiler to drive them
  xfconf libxfconf-0-3 dconf-service dconf-gsettings-backend gsettings-desktop-schemas libglib2.0-bin dunst
  dbus-bin python3-dbus python3-gi
)
wine_packages=(wine wine64 fonts-wine)

case ${1:-} in
  run) packages=("${run_packages[@]}") ;;
  build) packages=("${run_packages[@]}" "${build_packages[@]}") ;;
  linux-tests) packages=("${run_packages[@]}" "${build_packages[@]}" "${test_packages[@]}") ;;
  "") packages=("${run_packages[@]}" "${build_packages[@]}" "${test_packages[@]}" "${wine_packages[@]}") ;;
  *) echo "usage: $0 [run|build|linux-tests]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
throwaway=()
if [[ ${CI:-} == true ]]; then
  throwaway=(-o Dpkg::Options::=--force-unsafe-io)
  for docs in /usr/share/doc/ /usr/share/man/ /usr/share/info/; do
    throwaway+=(-o "Dpkg::Options::=--path-exclude=$docs*")
  done
fi
echo "Installing: ${missing[*]}"
# The package lists are read once a run: a later call within the hour uses them as they are.
stamp=/var/lib/apt/lists/brimlet-updated
if [[ -z $(find "$stamp" -mmin -60 2>/dev/null) ]]; then
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" touch "$stamp"
fi
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${throwaway[@]}" "${missing[@]}"
