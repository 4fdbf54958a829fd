#!/usr/bin/env bash
# Every option that `orvella-shift --help` names must be described in each
# manual page given: an option added to the program but not to its page would
# leave `man orvella-shift` behind the program. Pages are rendered as man
# renders them, in lines long enough never to be broken or hyphenated.
set -euo pipefail
program="$1"
shift
options="$("$(dirname "$0")"/help-options.sh "$program")"
status=0
for page in "$@"; do
  text="$(groff -K utf-8 -Tutf8 -mandoc -rLL=1000n -rHY=0 -P-cbou "$page")"
  while IFS= read -r option; do
    # The option as a word of its own: "-o" does not count inside "--output".
    if ! grep -qE -- "(^|[^[:alnum:]-])${option}($|[^[:alnum:]-])" <<<"$text"; then
      echo "FAIL: $page does not describe $option, which --help names"
      status=1
    fi
  done <<<"$options"
done
exit $status
