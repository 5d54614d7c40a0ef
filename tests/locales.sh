#!/bin/sh
# locales.sh FOLDER: the locales that the language-choice test names, made into FOLDER (for
# LOCPATH) from the sources that Debian's locales package installs; kept from an earlier run.
set -eu
folder=$1
mkdir -p "$folder"
for locale in de_DE de_AT es_ES pt_BR pt_PT; do
  [ -f "$folder/$locale.UTF-8/LC_MESSAGES/SYS_LC_MESSAGES" ] && continue
  localedef --no-archive -i "$locale" -f UTF-8 "$folder/$locale.UTF-8"
done
