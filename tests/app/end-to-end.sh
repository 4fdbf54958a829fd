#!/usr/bin/env bash
# Works the real Orvella in an X server of its own, the way a person would:
# opens a KML file through the real file dialog, sets the two shifts with the
# keyboard, saves (answering the replace question), saves the shifts through
# the menu, changes them, loads them back, saves again, and closes the window.
# The written files are compared byte for byte; a screenshot of the window is
# kept in the output folder.
#
# Usage: end-to-end.sh PATH/TO/Orvella OUTPUT_FOLDER
set -euo pipefail

program=$1
output=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$output"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-e2e.XXXXXX")
xvfb_pid=
app_pid=

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "end-to-end: $*" >&2
    [ -n "${DISPLAY:-}" ] && import -window root "$output/orvella-failure.png" 2>/dev/null || true
    exit 1
}

# The first window whose title matches, once it is on screen.
wait_window() {
    timeout 30 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1
}

wait_gone() {
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "window '$1' did not close"
}

# Clicks at a point given in the main window's client area, below the menu bar.
click_client() {
    xdotool mousemove --sync --window "$main" "$1" $((menu_height + $2)) click 1
    sleep 0.3
}

# Types a full file name into the file dialog titled $1 and accepts it.
choose_file() {
    local dialog
    dialog=$(wait_window "$1") || true
    [ -n "$dialog" ] || fail "no '$1' dialog"
    xdotool windowfocus --sync "$dialog"
    sleep 0.5
    xdotool key ctrl+a
    xdotool type --delay 15 -- "$2"
    sleep 0.5
    xdotool key Return
}

# Replaces what an edit box of the window holds by typed keys.
type_into() {
    click_client "$1" "$2"
    xdotool key ctrl+a
    xdotool type --delay 15 -- "$3"
}

open_settings_menu_item() {
    xdotool mousemove --sync --window "$main" 20 $((menu_height / 2)) click 1
    sleep 0.5
    xdotool key "$1"
}

for tool in Xvfb xdotool import python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (make deps installs it)"
done

# A display number of its own: the server writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

mkdir "$work/in" "$work/out"
printf '<Placemark>\r\n<coordinates>\r\n139.7000000,35.6000000,12.5\r\n139.8,60,0\r\n-0.5,-33.4,100\r\n</coordinates>\r\n</Placemark>\r\n' >"$work/in/track.kml"
# The same track 1 m further north (10 steps) and 1 m further west (-10 steps).
printf '<Placemark>\r\n<coordinates>\r\n139.6999889,35.6000090,12.5\r\n139.7999889,60.0000090,0\r\n-0.5000111,-33.3999910,100\r\n</coordinates>\r\n</Placemark>\r\n' >"$work/expected.kml"
printf 'old' >"$work/out/result.kml"

"$program" 2>"$work/program.log" &
app_pid=$!
main=$(wait_window '^Brisquet Orvella Ver0\.1') || true
[ -n "$main" ] || fail "the main window did not appear: $(cat "$work/program.log")"
eval "$(xdotool getwindowgeometry --shell "$main")"
menu_height=$((HEIGHT - 160))
[ "$WIDTH" -eq 418 ] || fail "window is $WIDTH pixels wide"
sleep 0.5

# Open the track through the real open dialog.
click_client 61 28
choose_file '^Open' "$work/in/track.kml"
wait_gone '^Open'

# North: type 9 and step up once with the arrow key; east: type -10.
type_into 164 99 9
xdotool key Up
type_into 164 131 -10

# Save as "result": the forced name result.kml exists, so the program asks first.
click_client 61 60
choose_file '^Save' "$work/out/result"
question=$(wait_window '^Orvella$') || true
[ -n "$question" ] || fail "no question before replacing result.kml"
xdotool windowfocus --sync "$question"
xdotool key alt+y
wait_gone '^Orvella$'
sleep 0.5
cmp "$work/out/result.kml" "$work/expected.kml" || fail "result.kml differs from the expected track"

# Save the shifts through the menu, set both to 0, and load them back.
open_settings_menu_item a
choose_file '^Save' "$work/out/shift"
wait_gone '^Save'
sleep 0.5
printf '10\r\n-10\r\n' | cmp - "$work/out/shift.ini" || fail "shift.ini differs"
type_into 164 99 0
type_into 164 131 0
open_settings_menu_item o
choose_file '^Open' "$work/out/shift.ini"
wait_gone '^Open'
sleep 0.5

# Saving again uses the loaded shifts, starting from the track as opened.
click_client 61 60
choose_file '^Save' "$work/out/again.kml"
wait_gone '^Save'
sleep 0.5
cmp "$work/out/again.kml" "$work/expected.kml" || fail "again.kml differs from the expected track"

xdotool mousemove 0 0
sleep 0.5
import -window "$main" "$output/orvella-window.png"

# Closing the window ends the program at once, with exit code 0.
python3 "$here/close-window.py" "$main"
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "Orvella ended with exit code $status"
echo "end-to-end: passed; screenshot in $output/orvella-window.png"
