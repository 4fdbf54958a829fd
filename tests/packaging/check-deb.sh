#!/usr/bin/env bash
# Builds the Debian package of a build tree with CPack, unpacks it with
# dpkg-deb -x into a throwaway root and checks what an installation would get:
# the programs (stripped, no run path), their manual pages in English and
# Japanese, the bash completion, the catalogue, the desktop entry, icons and
# metainfo, the copyright and changelog, the control fields; then lintian and
# appstreamcli judge it as Debian would.
set -uo pipefail
build_dir="$1"
source_dir="$2"
hardening="${3:-}" # "hardened" when built with Debian's hardening flags
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
debs=("$work"/orvella_*_amd64.deb)
deb="${debs[0]}"
[ -f "$deb" ] || { cat "$work/cpack.log"; echo "FAIL: no orvella_*_amd64.deb"; exit 1; }
echo "package: $(basename "$deb")"
root="$work/root"
dpkg-deb -x "$deb" "$root"

field() { dpkg-deb -f "$deb" "$1"; }
version="$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Version)"
[ "$(field Package)" = orvella ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version $(field Version) is not the changelog's $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends="$(field Depends)"
for needed in "fonts-ipafont-gothic | fonts-noto-cjk" qt6-qpa-plugins libqt6widgets6 libc6 libstdc++6; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
description="$(field Description)"
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "no extended description: $description"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"

for file in usr/bin/Orvella usr/bin/orvella-shift \
            usr/share/man/man1/Orvella.1.gz usr/share/man/man1/orvella-shift.1.gz \
            usr/share/man/ja/man1/Orvella.1.gz usr/share/man/ja/man1/orvella-shift.1.gz \
            usr/share/bash-completion/completions/orvella-shift \
            usr/share/locale/ja/LC_MESSAGES/orvella-shift.mo \
            usr/share/applications/orvella.desktop \
            usr/share/metainfo/io.github.orvella.Orvella.metainfo.xml \
            usr/share/icons/hicolor/256x256/apps/orvella.png \
            usr/share/doc/orvella/copyright usr/share/doc/orvella/changelog.Debian.gz; do
  [ -f "$root/$file" ] || fail "missing /$file"
done
icon="$(sed -n 's/^Icon=//p' "$root/usr/share/applications/orvella.desktop")"
compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon.*" >/dev/null || fail "no icon named $icon"

# readelf's output is taken whole first: grep -q would stop reading early,
# and with pipefail the broken pipe would count as a failed check.
fortified=0
for program in "$root"/usr/bin/*; do
  sections="$(readelf -SW "$program")"
  dynamic="$(readelf -dW "$program")"
  if grep -q '\.symtab' <<<"$sections"; then fail "$program is not stripped"; fi
  if grep -Eq 'RPATH|RUNPATH' <<<"$dynamic"; then fail "$program has a run path"; fi
  if [ "$hardening" = hardened ]; then
    symbols="$(readelf -sW --dyn-syms "$program")"
    grep -q 'Type:.*DYN' <<<"$(readelf -hW "$program")" || fail "$program is no position-independent executable"
    grep -q GNU_RELRO <<<"$(readelf -lW "$program")" || fail "$program has no read-only relocations"
    grep -q BIND_NOW <<<"$dynamic" || fail "$program does not bind now"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
    # The window's own code may have no call the compiler can check.
    if grep -Eq '__[a-z_]+_chk@' <<<"$symbols"; then fortified=1; fi
  fi
done
if [ "$hardening" = hardened ] && [ $fortified -eq 0 ]; then fail "no program calls a fortified function"; fi
for page in "$root"/usr/share/man/man1/*.gz "$root"/usr/share/man/ja/man1/*.gz "$root"/usr/share/doc/orvella/*.gz; do
  gzip -t "$page" || fail "$page is no gzip file"
  [ "$(od -An -tu1 -j4 -N4 "$page" | tr -d ' ')" = 0000 ] || fail "$page carries a time stamp"
done
owners="$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)"
[ "$owners" = root/root ] || fail "owners: $owners"

# The program finds its catalogue from its own folder in the installed layout.
help="$(LC_ALL=C.UTF-8 LANGUAGE=ja "$root/usr/bin/orvella-shift" --help)"
grep -q '^使い方: ' <<<"$help" || fail "the unpacked orvella-shift does not speak Japanese"

appstreamcli validate --no-net "$root"/usr/share/metainfo/*.xml || fail "appstreamcli validate"
lintian --fail-on error --display-level ">=warning" "$deb" || fail "lintian reports errors"

[ $status -eq 0 ] && echo "package checked: $(basename "$deb")"
exit $status
