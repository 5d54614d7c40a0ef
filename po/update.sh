#!/bin/sh
# Collects the marked texts into po/brimlet.pot and brings each catalogue up to it:
#   sh po/update.sh
# New and changed texts come into the catalogues untranslated (or fuzzy): translate them, then
# build; the catalogue test fails until every one is done.
set -eu
cd "$(dirname "$0")/.."
xgettext --language=C++ --from-code=UTF-8 --keyword=N_ --keyword=Tr --add-comments=TRANSLATORS: \
  --add-location=file --package-name=Brimlet --package-version=1.2 \
  --msgid-bugs-address=brimlet@quorwick.example --copyright-holder=Quorwick-Software \
  --output=po/brimlet.pot \
  platform/i18n.cpp platform/registry.cpp platform/regfile/registry_file.cpp platform/regfile/registry_text.cpp \
  platform/qt/qt_backend.cpp platform/qt/qt_sound.cpp settings/choices.h settings/settings.cpp \
  windows/unit2_layout.cpp windows/unit1_layout.cpp windows/Unit3_layout.cpp
for language in $(grep -v '^#' po/LINGUAS); do
  if [ -f "po/$language.po" ]; then
    msgmerge --quiet --update --backup=none --no-location "po/$language.po" po/brimlet.pot
  else
    msginit --no-translator --no-wrap --locale="$language.UTF-8" --input=po/brimlet.pot --output-file="po/$language.po"
  fi
done
