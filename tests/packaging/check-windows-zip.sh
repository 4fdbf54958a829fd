#!/usr/bin/env bash
# The Windows zip as a user gets it, made by cpack from this build tree into
# a throwaway folder: it unpacks into one folder holding Orvella.exe,
# orvella-shift.exe, the licence, the notices of the libraries linked in and
# the README in Windows' line breaks,
# every program in it needs no DLL but those of Windows itself, and
# orvella-shift.exe runs from the unpacked folder (under wine, in the prefix
# of the tests).
#
#   check-windows-zip.sh BUILD_DIR VERSION OBJDUMP RUN_WINE PREFIX
set -uo pipefail
build=$(realpath "$1") version="$2" objdump="$3" run_wine="$4" prefix="$5"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvella-zip.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch" >cpack.log 2>&1) ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; exit 1; }
zip="$scratch/orvella-$version-win64.zip"
[ -f "$zip" ] || { fail "cpack made no $(basename "$zip")"; exit 1; }
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip") || { fail "the zip does not unpack"; exit 1; }
folder="$scratch/unpacked/orvella-$version-win64"
for file in Orvella.exe orvella-shift.exe LICENSE README.txt THIRD-PARTY.txt; do
  [ -f "$folder/$file" ] || fail "the zip holds no orvella-$version-win64/$file"
done

# The notices of what the programs link statically, one section each.
if [ -f "$folder/THIRD-PARTY.txt" ]; then
  for part in expat libzip zlib musl MinGW-w64 "GCC runtime"; do
    grep -q "^$part" "$folder/THIRD-PARTY.txt" || fail "THIRD-PARTY.txt has no section for $part"
  done
fi

readme="$folder/README.txt"
if [ -f "$readme" ]; then
  [ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" ] || fail "README.txt has a line break without CR"
  grep -q "Orvella $version" "$readme" || fail "README.txt does not name version $version"
  grep -q "SmartScreen" "$readme" || fail "README.txt does not say what SmartScreen shows"
  grep -q "インストール" "$readme" || fail "README.txt has no Japanese part"
fi

# The DLLs of Windows 10 and 11 itself that a program may import; libstdc++,
# libgcc, winpthread, zlib, expat and libzip are linked in.
system_dlls="kernel32 user32 gdi32 shell32 advapi32 msvcrt ole32 oleaut32 comctl32 comdlg32 uxtheme dwmapi shlwapi ws2_32 bcrypt ntdll imm32 version"
for exe in "$folder"/*.exe; do
  [ -f "$exe" ] || continue
  while read -r dll; do
    name=$(tr '[:upper:]' '[:lower:]' <<<"${dll%.[dD][lL][lL]}")
    [[ " $system_dlls " == *" $name "* ]] || fail "$(basename "$exe") needs $dll, which Windows does not have"
  done < <("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  # musl's memchr is linked in: msvcrt.dll's, under wine, takes a byte at a time.
  "$objdump" -p "$exe" | grep -qw memchr && fail "$(basename "$exe") imports memchr from the C runtime"
done
if [ -f "$folder/orvella-shift.exe" ]; then
  first_line=$("$run_wine" "$prefix" "$folder/orvella-shift.exe" --version | head -n 1)
  [ "$first_line" = "orvella-shift (Orvella) $version" ] ||
    fail "orvella-shift.exe --version from the zip printed \"$first_line\""
fi
[ $status -eq 0 ] && echo "the Windows zip holds $(cd "$folder" && echo *) and needs only Windows' own DLLs"
exit $status
