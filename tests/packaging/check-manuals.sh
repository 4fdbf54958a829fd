#!/usr/bin/env bash
# The manual pages render without a single groff warning. The English pages
# are plain ASCII, so that they read in every locale, a C locale's ASCII
# terminal included; the Japanese pages render in UTF-8, as man shows them in
# a Japanese locale, and the window's page holds every Japanese text of the
# window's layout as the window shows it.
set -uo pipefail
source_dir="$1"
packaging="$source_dir/packaging"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Renders a page for a device into $work/page.txt; any warning fails (-ww:
# every warning groff knows).
render() {
  local page="$1" device="$2"
  groff -K utf-8 "-T$device" -mandoc -ww -P-cbou "$page" >"$work/page.txt" 2>"$work/warnings"
  [ -s "$work/warnings" ] && fail "$page renders with warnings for $device:"$'\n'"$(cat "$work/warnings")"
}

for page in "$packaging"/*.1; do
  if LC_ALL=C grep -n '[^[:print:][:space:]]' "$page"; then fail "$page holds bytes other than ASCII"; fi
  render "$page" ascii
done
for page in "$packaging"/ja/*.1; do
  # man-db's manconv reads the encoding a page declares on its first line;
  # without it, a page under ja/ is taken for EUC-JP and comes out garbled.
  head -n 1 "$page" | grep -qxF '.\" -*- coding: UTF-8 -*-' || fail "$page does not declare its encoding"
  render "$page" utf8
  # Where the locale's characters hold no Japanese (the C locale), the page
  # says so in English instead of dropping every character.
  render "$page" ascii
  grep -q 'This page is in Japanese' "$work/page.txt" || fail "$page shows no English note on an ASCII terminal"
done

# As man shows them, in the C locale and in a UTF-8 one, without a warning
# (man-db chooses the device from the locale, and converts the page).
if command -v man >/dev/null; then
  for page in "$packaging"/ja/*.1; do
    for locale in C C.UTF-8; do
      LC_ALL=$locale LANGUAGE= MANWIDTH=80 man --warnings -P cat -L ja -l "$page" >"$work/man.txt" 2>"$work/warnings"
      [ -s "$work/warnings" ] && fail "man -l $page in the $locale locale warns:"$'\n'"$(head -5 "$work/warnings")"
    done
    grep -q 'ユーザーコマンド' "$work/man.txt" || fail "man -l $page in the C.UTF-8 locale shows no Japanese"
  done
fi

# The window's Japanese texts: every <string> of the layout that is not ASCII,
# its "&" (the mnemonic's mark, shown underlined) dropped, as the window shows
# it. Blanks do not count, since a rendered line may break at one.
render "$packaging/ja/Orvella.1" utf8
rendered="$(tr -d '[:space:]' <"$work/page.txt")"
labels="$(grep -oE '<string>[^<]*</string>' "$source_dir/resources/Unit1.ui" |
  sed -E 's#</?string>##g; s/&amp;/\&/g; s/&//g' | LC_ALL=C grep '[^[:print:]]')"
[ -n "$labels" ] || fail "no Japanese text found in resources/Unit1.ui"
while IFS= read -r label; do
  [[ $rendered == *"${label//[[:space:]]/}"* ]] || fail "the Japanese page of Orvella lacks \"$label\""
done <<<"$labels"

[ $status -eq 0 ] && echo "manual pages checked"
exit $status
