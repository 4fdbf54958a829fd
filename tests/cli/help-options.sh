#!/usr/bin/env bash
# Prints, one a line, every option that `orvella-shift --help` names: each
# word that starts with "-" or "--" and a letter, and stands on its own (so
# "well-formed", "2-D" and "-9999" are no options).
set -euo pipefail
program="$1"
help="$(LC_ALL=C LANGUAGE='' "$program" --help)"
grep -oE '(^|[^[:alnum:]-])--?[[:alpha:]][[:alnum:]-]*' <<<"$help" | sed -E 's/^[^-]+//' | sort -u
