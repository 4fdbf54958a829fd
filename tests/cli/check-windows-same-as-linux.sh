#!/usr/bin/env bash
# orvella-shift.exe under wine and the Linux orvella-shift, given the same
# documents and options, write the same bytes and end with the same status:
# the benchmark documents (both layouts, both modes, as files, through
# standard input and a pipe, and in a KMZ), generated documents of other
# seeds and sizes, the line-break fixtures, a save over a large file, names
# on a network share, and the usual failures. What they print on standard
# error is compared too, in English and in Japanese, except where it holds
# the system's own reason for a failure.
#
#   check-windows-same-as-linux.sh LINUX_SHIFT KMLGEN TEST_DATA RUN_WINE PREFIX WINDOWS_SHIFT
set -uo pipefail
linux=$(realpath "$1") kmlgen=$(realpath "$2") data=$(realpath "$3")
run_wine=$(realpath "$4") prefix=$(realpath -m "$5") windows=$(realpath "$6")
for program in "$linux" "$kmlgen"; do
  if [ ! -x "$program" ]; then
    echo "FAIL: $program is missing: this test compares with the Linux build (make build-tests)"
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvella-windows-same.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir linux windows

# The documents, in the folder both programs run below.
"$kmlgen" -o bench.kml
"$kmlgen" --layout google-earth -o earth.kml
for seed in 2 3; do
  "$kmlgen" --seed $seed --placemarks $((seed * 7)) --tuples $((seed * 50)) -o small-$seed.kml
  "$kmlgen" --seed $seed --placemarks $((seed * 7)) --tuples $((seed * 50)) --layout google-earth -o small-earth-$seed.kml
done
cp "$data"/crlf.kml "$data"/mixed-breaks.kml "$data"/bom.kml "$data"/utf16le.kml .
# What the default mode refuses or warns of: XML that is not well-formed, a
# web page, and an overlay whose bounds are no degrees.
printf '<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n</Coordinates>\r\n</kml>\r\n' >bad.kml
printf '<!DOCTYPE html>\n<html lang="ja">\n<head><meta charset="utf-8"></head>\n<body></body>\n</html>\n' >page.kml
printf '<kml><LatLonBox><north>400.03</north><south>0</south><east>512</east><west>0</west></LatLonBox></kml>\n' >overlay.kml
# KMZ archives as zip -6 packs them; CMake's own zip writer needs no package.
cmake -E tar cf bench.kmz --format=zip bench.kml
cmake -E tar cf mixed.kmz --format=zip earth.kml small-2.kml crlf.kml
# A DJI waypoint mission: its template and its route move together.
mkdir wpmz
wpml='xmlns="http://www.opengis.net/kml/2.2" xmlns:wpml="http://www.dji.com/wpmz/1.0.2"'
printf '<kml %s><Document><wpml:missionConfig><wpml:takeOffRefPoint>35.6,139.7,40</wpml:takeOffRefPoint></wpml:missionConfig><Folder><Placemark><Point><coordinates>\n139.75,36.1,60\n</coordinates></Point></Placemark></Folder></Document></kml>\n' "$wpml" >wpmz/template.kml
printf '<kml %s><Document><Folder><Placemark><Point><coordinates>139.75,36.1</coordinates></Point><wpml:waypointHeadingParam><wpml:waypointPoiPoint>0.000000,0.000000,0.000000</wpml:waypointPoiPoint></wpml:waypointHeadingParam></Placemark></Folder></Document></kml>\n' "$wpml" >wpmz/waylines.wpml
cmake -E tar cf mission.kmz --format=zip wpmz/template.kml wpmz/waylines.wpml
# Headers libzip would not keep: an invalid DOS date, UTF-8 flags, a data descriptor.
cp "$data"/../../fuzz/corpus/fuzz-kmz-archive/headers-kept.kmz .
# wine takes the user's UI language from the locale, and this machine need
# not have a Japanese one: one of the test's own, from the package locales.
mkdir locale
localedef -i ja_JP -f UTF-8 locale/ja_JP.UTF-8 || { echo "FAIL: no Japanese locale (package locales)"; exit 1; }

status=0
cases=0

# same NAME [--system-text] [--env NAME=VALUE...] -- ARGS...: runs both
# programs in folders of their own with ARGS (documents as ../NAME, the
# output file there) and compares status, standard output, every file the
# run left, and standard error unless it holds a system text.
same() {
  local name="$1" compare_err=1 linux_env=(LC_ALL=C LANGUAGE=) windows_env=(LANG=C.UTF-8)
  shift
  [ "$1" = --system-text ] && { compare_err=0; shift; }
  if [ "$1" = --japanese ]; then
    linux_env=(LC_ALL=C.UTF-8 LANGUAGE=ja) windows_env=(LOCPATH="$scratch/locale" LANG=ja_JP.UTF-8)
    shift
  fi
  [ "$1" = -- ] && shift
  cases=$((cases + 1))
  rm -f linux/* windows/*
  (cd linux && env "${linux_env[@]}" "$linux" "$@" >stdout 2>stderr </dev/null; echo $? >status)
  (cd windows && env "${windows_env[@]}" "$run_wine" "$prefix" "$windows" "$@" >stdout 2>stderr </dev/null; echo $? >status)
  local problems=()
  cmp -s linux/status windows/status || problems+=("status $(cat linux/status) on Linux, $(cat windows/status) on Windows")
  cmp -s linux/stdout windows/stdout || problems+=("standard output differs")
  local path out
  declare -A written=()
  for path in linux/* windows/*; do
    [ -e "$path" ] && written["${path#*/}"]=1
  done
  for out in "${!written[@]}"; do
    case "$out" in stdout | stderr | status) continue ;; esac
    cmp -s "linux/$out" "windows/$out" || problems+=("$out differs")
  done
  if [ $compare_err -eq 1 ]; then
    cmp -s linux/stderr windows/stderr || problems+=("standard error differs")
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    status=1
    echo "FAIL: $name: ${problems[*]}"
    echo "  Linux:   $(head -c 300 linux/stderr)"
    echo "  Windows: $(head -c 300 windows/stderr)"
  fi
}

# pipe_same NAME SHELL_ARGS: the same through the shell, for standard input
# from a redirection or a pipe.
pipe_same() {
  local name="$1" args="$2"
  cases=$((cases + 1))
  rm -f linux/* windows/*
  (cd linux && LC_ALL=C LANGUAGE='' sh -c "$args" sh "$linux" >stdout 2>stderr; echo $? >status)
  (cd windows && LANG=C.UTF-8 sh -c "$args" sh "$run_wine $prefix $windows" >stdout 2>stderr; echo $? >status)
  local problems=()
  cmp -s linux/status windows/status || problems+=("status $(cat linux/status) on Linux, $(cat windows/status) on Windows")
  cmp -s linux/stdout windows/stdout || problems+=("standard output differs")
  cmp -s linux/stderr windows/stderr || problems+=("standard error differs")
  if [ ${#problems[@]} -gt 0 ]; then
    status=1
    echo "FAIL: $name: ${problems[*]}"
  fi
}

# Both modes: the line mode by --line-mode, the any-layout mode by default
# and by --any-layout.
same "benchmark, line mode" -- --line-mode --north 10 --east -10 -o out.kml ../bench.kml
same "benchmark, line mode, to standard output" -- --line-mode --north -37 --east 9999 ../bench.kml
same "benchmark, default mode, to standard output" -- --north -37 --east 9999 ../bench.kml
same "benchmark, any-layout" -- --any-layout --north 10 --east -10 -o out.kml ../bench.kml
same "Google Earth layout, line mode (nothing moved)" -- --line-mode --north 10 --east -10 -o out.kml ../earth.kml
same "Google Earth layout, default mode" -- --north -9999 --east 1 -o out.kml ../earth.kml
same "Google Earth layout, any-layout, in Japanese" --japanese -- --any-layout --north 5 --east 5 ../earth.kml
same "benchmark KMZ, line mode" -- --line-mode --north 10 --east -10 -o out.kmz ../bench.kmz
same "KMZ of three documents, default mode" -- --north 3 --east 4 -o out.kmz ../mixed.kmz
same "KMZ of three documents, line mode, in Japanese" --japanese -- --line-mode --north 3 --east 4 -o out.kmz ../mixed.kmz
same "DJI mission KMZ, default mode" -- --north 9999 --east -9999 -o out.kmz ../mission.kmz
same "DJI mission KMZ, line mode" -- --line-mode --north 10 --east -10 -o out.kmz ../mission.kmz
same "a mission's route alone, default mode" -- --north 10 --east -10 -o out.wpml ../wpmz/waylines.wpml
same "KMZ whose headers libzip would not keep" -- --north 10 --east -10 -o out.kmz ../headers-kept.kmz
for seed in 2 3; do
  for file in small-$seed.kml small-earth-$seed.kml; do
    same "$file, line mode" -- --line-mode --north $((seed * 111)) --east -$((seed * 7)) -o out.kml "../$file"
    same "$file, default mode" -- --north $((seed * 111)) --east -$((seed * 7)) "../$file"
  done
done
for file in crlf.kml mixed-breaks.kml bom.kml; do
  same "$file, line mode" -- --line-mode --north 10 --east -10 "../$file"
  same "$file, any-layout" -- --any-layout --north 10 --east -10 "../$file"
done
same "not well-formed, default mode" -- --north 10 -o out.kml ../bad.kml
same "not well-formed, default mode, in Japanese" --japanese -- --north 10 -o out.kml ../bad.kml
same "not well-formed, line mode" -- --line-mode --north 10 -o out.kml ../bad.kml
same "a web page, default mode" -- --north 10 -o out.kml ../page.kml
same "a web page, line mode, in Japanese" --japanese -- --line-mode --north 10 -o out.kml ../page.kml
same "bounds that are no degrees" -- --north 10 -o out.kml ../overlay.kml
same "bounds that are no degrees, in Japanese" --japanese -- --north 10 ../overlay.kml
same "both modes at once" -- --line-mode --any-layout ../bench.kml
same "UTF-16 refused" -- --north 1 ../utf16le.kml
same "shift from two points" -- --from 35.6,139.7 --to 35.6001,139.7001 -o out.kml ../small-2.kml
same "--print-shift" -- --print-shift --from 35.6,139.7 --to 35.6001,139.7001
same "usage error" -- --north 10000 ../bench.kml
same "usage error, in Japanese" --japanese -- --east x ../bench.kml
same "missing input" --system-text -- --north 1 -o out.kml ../missing.kml
# Names outside ASCII reach the system as UTF-16 on Windows.
cp small-3.kml "測量 データ.kml"
same "a Japanese file name" -- --north 10 --east -10 -o "補正済み.kml" "../測量 データ.kml"
# shellcheck disable=SC2016 # $1 is the program, expanded by the inner shell
pipe_same "standard input from a file" '$1 --north 10 --east -10 - < ../small-3.kml'
pipe_same "standard input from a pipe, line mode" 'cat ../small-earth-2.kml | $1 --line-mode --north 10 --east -10 -'
pipe_same "standard input from a pipe, default mode" 'cat ../small-earth-2.kml | $1 --north 10 -'

# batch_same NAME [--system-text] [--japanese] ARGS: a batch (-O out ...)
# run by both programs, each in its folder; ARGS is split into words, and its
# wildcards are expanded by the shell for Linux and left to
# orvella-shift.exe, as cmd.exe leaves them. The folders the batches wrote
# must be the same.
batch_same() {
  local name="$1" compare_err=1 linux_env=(LC_ALL=C LANGUAGE=) windows_env=(LANG=C.UTF-8)
  shift
  [ "$1" = --system-text ] && { compare_err=0; shift; }
  if [ "$1" = --japanese ]; then
    linux_env=(LC_ALL=C.UTF-8 LANGUAGE=ja) windows_env=(LOCPATH="$scratch/locale" LANG=ja_JP.UTF-8)
    shift
  fi
  local args="$1"
  cases=$((cases + 1))
  rm -rf linux/* windows/*
  # shellcheck disable=SC2086 # the words of $args, and on Linux their wildcards
  (cd linux && env "${linux_env[@]}" "$linux" $args >stdout 2>stderr </dev/null; echo $? >status)
  # shellcheck disable=SC2086
  (set -f && cd windows && env "${windows_env[@]}" "$run_wine" "$prefix" "$windows" $args >stdout 2>stderr </dev/null; echo $? >status)
  local problems=()
  cmp -s linux/status windows/status || problems+=("status $(cat linux/status) on Linux, $(cat windows/status) on Windows")
  cmp -s linux/stdout windows/stdout || problems+=("standard output differs")
  if [ $compare_err -eq 1 ]; then
    cmp -s linux/stderr windows/stderr || problems+=("standard error differs")
  fi
  if [ -d linux/out ] || [ -d windows/out ]; then
    diff -r linux/out windows/out >/dev/null 2>&1 || problems+=("the folders written differ")
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    status=1
    echo "FAIL: $name: ${problems[*]}"
    echo "  Linux:   $(head -c 400 linux/stderr)"
    echo "  Windows: $(head -c 400 windows/stderr)"
  fi
  rm -rf linux/* windows/*
}

# A survey folder with folders inside, a KMZ, a damaged archive, a file
# without coordinates and a text file that is no document; and a folder of
# files for the wildcards, whose names sort alike in every locale.
mkdir -p survey/day1/sub survey/day2 wild/sub
cp small-2.kml survey/a.kml
cp small-earth-3.kml survey/day1/B.KML
cp crlf.kml survey/day1/sub/c.kml
cp mixed.kmz survey/day2/pack.kmz
head -c 60 bench.kmz >survey/day2/cut.kmz
printf '<kml><Placemark></Placemark></kml>\n' >survey/day2/empty.kml
printf '139.7,35.6\n' >survey/notes.txt
cp small-3.kml survey/small-2.kml
for name in a1 a2 b1 s1; do cp small-earth-2.kml "wild/$name.kml"; done
cp small-2.kml wild/a1.kmlx
cp bench.kmz wild/z9.kmz
cp small-3.kml wild/sub/inner.kml
batch_same "batch of files and folders, default mode" "--north 10 --east -10 -O out ../survey ../small-3.kml ../mission.kmz"
batch_same "batch of files and folders, line mode" "--line-mode --north -37 --east 9999 -O out ../survey ../mission.kmz"
batch_same "batch, quiet, in Japanese" --japanese "-q --north 10 -O out ../survey"
batch_same "wildcards" "--north 10 --east -10 -O out ../wild/*.kml"
batch_same "wildcards with ?" "--north 10 -O out ../wild/?1.kml ../wild/z?.kmz"
batch_same "a wildcard that matches a folder" "--north 10 -O out ../wild/*"
batch_same "a wildcard that matches nothing" --system-text "--north 10 -O out ../wild/*.gpx ../small-2.kml"
batch_same "a target that is the input" "--north 10 -O ../wild ../wild/a1.kml"
batch_same "two inputs landing on one target" "--north 10 -O out ../small-2.kml ../survey/small-2.kml"

# A save over a file larger than the pieces the output is flushed in as it
# grows replaces the file (a new inode under wine) rather than rewriting it in
# place: no handle of the flushing thread is left on the new file when it is
# renamed, which would make wine's ReplaceFileW refuse.
cases=$((cases + 1))
cp bench.kml large-target.kml
before=$(stat -c %i large-target.kml)
"$linux" --line-mode --north 10 --east -10 -o expected-large.kml bench.kml
if ! LANG=C.UTF-8 "$run_wine" "$prefix" "$windows" --line-mode --north 10 --east -10 -o large-target.kml bench.kml \
  >large-stdout 2>large-stderr </dev/null; then
  status=1
  echo "FAIL: a save over a large file: $(head -c 300 large-stderr)"
elif ! cmp -s large-target.kml expected-large.kml; then
  status=1
  echo "FAIL: a save over a large file differs from the Linux program's output"
elif [ "$(stat -c %i large-target.kml)" = "$before" ]; then
  status=1
  echo "FAIL: a save over a large file rewrote it in place instead of replacing it"
fi

# Names on a network share: wine takes \\SERVER\SHARE\... to the prefix's
# dosdevices/unc/SERVER/SHARE, here a folder of the test's own under a server
# name of this run's. A new file, a save over a file there, and a name past
# MAX_PATH in the long form \\?\UNC\...; the share holds no other file after.
server="orvella-test-$$"
mkdir -p "$prefix/dosdevices/unc/$server" share
ln -s "$scratch/share" "$prefix/dosdevices/unc/$server/files"
trap 'rm -rf "$scratch" "$prefix/dosdevices/unc/$server"' EXIT
long=$(printf 'a-folder-with-a-long-name-%02d/' $(seq 12))
mkdir -p "share/$long"
cp small-2.kml share/in.kml
cp small-2.kml "share/$long/in.kml"
printf 'old' >share/old.kml
"$linux" --north 10 --east -10 -o expected-share.kml small-2.kml
share='\\'"$server"'\files\'
long_share='\\?\UNC\'"$server"'\files\'"${long//\//\\}"
for row in "new file|${share}new.kml|${share}in.kml|share/new.kml" \
  "over a file|${share}old.kml|${share}in.kml|share/old.kml" \
  "past MAX_PATH|${long_share}out.kml|${long_share}in.kml|share/${long}out.kml"; do
  IFS='|' read -r name output input result <<<"$row"
  cases=$((cases + 1))
  if ! LANG=C.UTF-8 "$run_wine" "$prefix" "$windows" --north 10 --east -10 -o "$output" "$input" \
    >share-stdout 2>share-stderr </dev/null; then
    status=1
    echo "FAIL: a network name, $name ($input to $output): $(head -c 300 share-stderr)"
  elif ! cmp -s "$result" expected-share.kml; then
    status=1
    echo "FAIL: a network name, $name: $output differs from the Linux program's output"
  fi
done
left=$(cd share && find . -type f | sort | paste -sd' ')
[ "$left" = "./${long}in.kml ./${long}out.kml ./in.kml ./new.kml ./old.kml" ] ||
  { status=1; echo "FAIL: the share holds other files after the saves: $left"; }

[ $status -eq 0 ] && echo "orvella-shift.exe under wine and orvella-shift agree on $cases runs"
exit $status
