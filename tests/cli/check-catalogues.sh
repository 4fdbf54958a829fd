#!/usr/bin/env bash
# Every text of orvella-shift must be translated in every catalogue: a text
# added or changed in the code without its translation would reach Japanese
# users in English. tools/update-po merges new texts into the catalogues.
set -euo pipefail
source_dir="$1"
template="$(mktemp --suffix=.pot)"
trap 'rm -f "$template"' EXIT
xgettext --language=C++ --from-code=UTF-8 --keyword= --keyword=Tr --keyword=TrLater -o "$template" "$source_dir"/cli/*.cpp 2>/dev/null
status=0
for po in "$source_dir"/po/*.po; do
  msgfmt --check -o /dev/null "$po" || status=1
  # msgcmp names every text that is missing, untranslated or fuzzy.
  msgcmp "$po" "$template" || status=1
done
exit $status
