#!/usr/bin/env bash
# The bash completion of orvella-shift, sourced into bash as the
# bash-completion package would load it: it offers every option that --help
# names, completes a prefix, and offers the files that fit each place.
set -uo pipefail
program="$1"
completion="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

# Completes the words given, the last being the one under the cursor, and
# prints the candidates sorted, separated by blanks.
complete_words() {
  (
    cd "$work" || exit 1
    # shellcheck source=/dev/null
    source "$completion"
    COMP_WORDS=(orvella-shift "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _orvella_shift
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
  )
}

expect() {
  local want="$1" got
  shift
  got="$(complete_words "$@")"
  if [ "$got" != "$want" ]; then
    echo "FAIL: completing [$*] gave [$got], expected [$want]"
    status=1
  fi
}

mkdir "$work/folder"
touch "$work/survey.kml" "$work/Export.KMZ" "$work/shift.ini" "$work/notes.txt"

offered=" $(complete_words -) "
while IFS= read -r option; do
  [[ $offered == *" $option "* ]] || { echo "FAIL: completing - does not offer $option"; status=1; }
done < <("$(dirname "$0")"/help-options.sh "$program")

# Each row: the candidates expected, then the words; a row ending in "|"
# completes an empty word.
cases=(
  "--any-layout|--a"
  "--from|--f"
  "--line-mode|--l"
  "--print-shift|--p"
  "Export.KMZ folder survey.kml|"
  "survey.kml|s"
  "notes.txt|n"
  "folder shift.ini|--settings|"
  "shift.ini|--settings|=|s"
  "Export.KMZ folder survey.kml|-o|"
  "--output-dir|--output-d"
  "folder|-O|"
  "folder|--output-dir|=|f"
  "Export.KMZ folder survey.kml|--north|5|--|"
  "|--north|"
  "|--from|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  words=("${fields[@]:1}")
  [[ $row == *"|" ]] && words+=("")
  expect "${fields[0]}" "${words[@]}"
done

[ $status -eq 0 ] && echo "completion checked"
exit $status
