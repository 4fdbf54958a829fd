#!/usr/bin/env bash
# The README's table of Debian packages lists, for each command, exactly the
# packages the Makefile installs for it: RUN_PACKAGES for `make run`,
# DEB_PACKAGES for `make deb`, PACKAGES for `make test`, WINDOWS_PACKAGES for
# `make windows`. A cell may start with "those of `make run`, and" for the
# packages of `make run`.
set -uo pipefail
source_dir="$1"
status=0

# The value of a Makefile variable, one package a line, sorted, as make
# itself expands it.
makefile_packages() {
  # shellcheck disable=SC2016 # make expands $($*), not the shell
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
    make -s --no-print-directory -C "$source_dir" --eval 'print-%: ; @echo $($*)' "print-$1" |
    tr -s ' ' '\n' | sed '/^$/d' | sort -u
}

# The rows of the README's table that starts with "| command | Debian packages |".
table="$(awk '/^\| command \| Debian packages \|/ { inside = 1; next }
              inside && !/^\|/ { exit }
              inside' "$source_dir/README.md")"
[ -n "$table" ] || { echo "FAIL: README.md has no table \"| command | Debian packages |\""; exit 1; }

# The packages the README lists for a command, one a line, sorted.
readme_packages() {
  local cell
  cell="$(awk -F'|' -v command="\`make $1\`" 'index($2, command) == 2 { print $3 }' <<<"$table")"
  [ -n "$cell" ] || return 1
  if [[ $cell == *"those of \`make run\`, and"* ]]; then
    readme_packages run
    cell="${cell#*those of \`make run\`, and}"
  fi
  tr -s ' ' '\n' <<<"$cell" | sed '/^$/d'
}

for row in "run RUN_PACKAGES" "deb DEB_PACKAGES" "test PACKAGES" "windows WINDOWS_PACKAGES"; do
  read -r command variable <<<"$row"
  expected="$(makefile_packages "$variable")"
  if ! listed="$(readme_packages "$command" | sort -u)" || [ -z "$listed" ]; then
    echo "FAIL: the README's package table has no row for \`make $command\`"
    status=1
    continue
  fi
  missing="$(comm -23 <(echo "$expected") <(echo "$listed"))"
  extra="$(comm -13 <(echo "$expected") <(echo "$listed"))"
  [ -z "$missing" ] || { echo "FAIL: make $command installs, the README does not list:" "${missing//$'\n'/ }"; status=1; }
  [ -z "$extra" ] || { echo "FAIL: the README lists for make $command, the Makefile does not install:" "${extra//$'\n'/ }"; status=1; }
done
[ $status -eq 0 ] && echo "README package table matches the Makefile"
exit $status
