#!/usr/bin/env bash
# The README's First use as a new user runs it: the commands of its sample
# block, from the top of a folder holding a copy of the shipped sample, with
# the built orvella-shift first on the PATH. The sample comes back moved as
# the README says, and the sample itself stays as it was.
#
#   check-readme-first-use.sh SOURCE_DIR ORVELLA_SHIFT
set -uo pipefail
source_dir=$(realpath "$1") program=$(realpath "$2")
readme="$source_dir/README.md"
sample="docs/samples/survey.kml"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-first-use.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# The first sh block after the marker, without its fences.
commands=$(awk '/<!-- The test readme_first_use runs/ { found = 1; next }
  found && /^```sh/ { inside = 1; next }
  inside && /^```/ { exit }
  inside { print }' "$readme")
[ -n "$commands" ] || { echo "FAIL: README.md has no First use block to run"; exit 1; }

path="$(dirname "$program"):$PATH"
mkdir -p "$work/docs/samples"
cp "$source_dir/$sample" "$work/$sample"
cd "$work" || exit 1
while IFS= read -r command; do
  (export PATH="$path" LC_ALL=C LANGUAGE=; eval "$command") >stdout.txt 2>stderr.txt
  code=$?
  case "$command" in
    # diff shows what changed, and says so with its status.
    diff\ *) [ $code -eq 1 ] || fail "'$command' exited $code, so the files do not differ" ;;
    *) [ $code -eq 0 ] || fail "'$command' exited $code: $(cat stderr.txt)" ;;
  esac
  case "$command" in
    diff\ *) changed=$(grep -c '^>' stdout.txt) ;;
    *--line-mode*) line_mode_warning=$(cat stderr.txt) ;;
  esac
done <<<"$commands"

cmp -s "$source_dir/$sample" "$sample" || fail "the sample was changed"
# Every coordinate moved, and nothing but digits changed.
[ "${changed:-0}" -eq 14 ] || fail "diff shows ${changed:-no} changed lines, not the 14 coordinates"
grep -qxF '139.4979889,35.6510090,42.1' corrected.kml || fail "corrected.kml lacks the first mark moved"
grep -qxF '<longitude>139.4999889</longitude>' corrected.kml || fail "corrected.kml lacks the view moved"
digitless() { sed -E 's/[0-9]+//g' "$1"; }
[ "$(digitless corrected.kml)" = "$(digitless "$sample")" ] || fail "corrected.kml changed more than numbers"
# The line mode: the tuples moved, CR LF breaks, the view left with a warning.
grep -qxF $'139.4979889,35.6510090,42.1\r' lines.kml || fail "lines.kml lacks the first mark moved, with CR LF"
[ "$(grep -c $'\r$' lines.kml)" -eq "$(wc -l <"$sample")" ] || fail "lines.kml has lines without CR LF"
grep -qxF $'<longitude>139.5</longitude>\r' lines.kml || fail "lines.kml moved the view"
[ "${line_mode_warning:-}" = "orvella-shift: warning: 12 coordinates moved, 2 left unmoved because they are not laid out one tuple a line; use --any-layout to move them all" ] ||
  fail "the line mode warned: ${line_mode_warning:-nothing}"

[ $status -eq 0 ] && echo "the README's First use runs as it says"
exit $status
