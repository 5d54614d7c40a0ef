#!/bin/sh
# Usage: wine-prefix.sh PROGRAM
# Prints the Wine prefix for the build tree that holds PROGRAM, preparing it first.
# A booted prefix is made once per user (a template in the cache, ~10 s) and copied
# into each build tree (~1 s): test runs of different trees then never share a registry.
# BRIMLET_WINEPREFIX names another prefix to use instead of the build tree's.
set -eu

fonts=/usr/share/wine/fonts  # installed by fonts-wine
cache=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/brimlet
template=$cache/wine-prefix

# The nearest folder above the program that holds a CMakeCache.txt, else the program's folder.
tree=$(cd "$(dirname "$1")" && pwd)
dir=$tree
while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
[ "$dir" != / ] && tree=$dir
prefix=${BRIMLET_WINEPREFIX:-$tree/wine-prefix}

if [ ! -f "$prefix/.brimlet-ready" ]; then
    mkdir -p "$cache"
    (
        flock 9
        if [ ! -f "$template/.brimlet-ready" ]; then
            rm -rf "$template"
            # No display, and no offer to install the .NET and HTML runtimes.
            env -u DISPLAY WINEPREFIX="$template" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
                wineboot -i >&2
            WINEPREFIX="$template" wineserver -w
            # Debian's Wine looks for these fonts in a folder where they are not.
            mkdir -p "$template/drive_c/windows/Fonts"
            [ -d "$fonts" ] && ln -sf "$fonts"/* "$template/drive_c/windows/Fonts/"
            # Names this prefix's private wineserver folder in /tmp: each copy makes its own.
            rm -f "$template/wineserver"
            touch "$template/.brimlet-ready"
        fi
    ) 9>"$template.lock"
    (
        flock 9
        if [ ! -f "$prefix/.brimlet-ready" ]; then
            rm -rf "$prefix" "$prefix.new"
            cp -a "$template" "$prefix.new"
            mv "$prefix.new" "$prefix"
        fi
    ) 9>"$prefix.lock"
fi
echo "$prefix"
