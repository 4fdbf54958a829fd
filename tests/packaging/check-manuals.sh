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
  render "$page" utf8
done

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
