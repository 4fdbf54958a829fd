#!/usr/bin/env bash
# Works the real Orvella in an X server of its own, the way a person would:
# opens a KML file through the real file dialog, sets the two shifts with the
# keyboard, saves (answering the replace question), saves the shifts through
# the menu, changes them, loads them back, saves again, meets an error box,
# and closes the window. The written files are compared byte for byte, the
# window and the error box must carry the program icon, and a second run on a
# Japanese desktop must show Qt's own dialog texts in Japanese. Screenshots of
# the window, of its open menu and of the Japanese open dialog are kept in the
# output folder.
#
# Usage: end-to-end.sh PATH/TO/Orvella OUTPUT_FOLDER
set -euo pipefail

program=$(realpath "$1")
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

# Fails unless the window $1 carries the program icon in each of its sizes.
check_icon() {
    local sizes
    # -len: the 256 x 256 picture lies beyond the length xprop reads by default.
    sizes=$(xprop -len 4000000 -id "$1" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ') || true
    for size in 32 48 256; do
        case "$sizes" in
        *"Icon ($size x $size)"*) ;;
        *) fail "$2 carries no $size x $size icon (has: ${sizes:-none})" ;;
        esac
    done
}

# Saves the screen area of the main window, with whatever stands over it, as $1.
screenshot_window_area() {
    eval "$(xdotool getwindowgeometry --shell "$main")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
}

# Asks the program to close and waits until it has, with exit code 0.
close_program() {
    python3 "$here/close-window.py" "$main"
    for _ in $(seq 100); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    local status=0
    wait "$app_pid" || status=$?
    app_pid=
    [ "$status" -eq 0 ] || fail "Orvella ended with exit code $status"
}

open_settings_menu_item() {
    xdotool mousemove --sync --window "$main" 20 $((menu_height / 2)) click 1
    sleep 0.5
    xdotool key "$1"
}

for tool in Xvfb xdotool xprop import python3; do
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
check_icon "$main" "the main window"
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

# The settings menu, open, with both captions whole.
xdotool mousemove --sync --window "$main" 20 $((menu_height / 2)) click 1
sleep 0.5
xdotool mousemove --sync --window "$main" 60 $((menu_height + 36))
sleep 0.5
screenshot_window_area "$output/orvella-menu.png"
xdotool key Escape
sleep 0.3

# A file that exists but cannot be read: the error box carries the icon too.
ln -s /proc/self/mem "$work/in/unreadable.kml"
click_client 61 28
choose_file '^Open' "$work/in/unreadable.kml"
box=$(wait_window '^Orvella$') || true
[ -n "$box" ] || fail "no error box for an unreadable file"
check_icon "$box" "the error box"
xdotool windowfocus --sync "$box"
xdotool key Return
wait_gone '^Orvella$'

# Closing the window ends the program at once, with exit code 0.
close_program

# On a Japanese desktop Qt's own texts are Japanese: the open dialog's title
# and buttons, beside the file type "kmlファイル".
# Started in the track's folder, which the open dialog then shows first.
rm "$work/in/unreadable.kml"
printf 'not listed\r\n' >"$work/in/notes.txt"
(cd "$work/in" && LANG=ja_JP.UTF-8 LC_ALL= exec "$program") 2>"$work/program-ja.log" &
app_pid=$!
main=$(wait_window '^Brisquet Orvella Ver0\.1') || true
[ -n "$main" ] || fail "the main window did not appear on the Japanese desktop: $(cat "$work/program-ja.log")"
sleep 0.5
click_client 61 28
dialog=
for _ in $(seq 300); do
    dialog=$(xdotool search --onlyvisible --name . 2>/dev/null | grep -vx "$main" | head -n 1) && break
    sleep 0.1
done
[ -n "$dialog" ] || fail "no open dialog on the Japanese desktop"
sleep 0.5
# xdotool matches only the Latin-1 title, so the UTF-8 one is read with xprop.
title=$(xprop -id "$dialog" _NET_WM_NAME)
case "$title" in
*'"開く'*) ;;
*) fail "the open dialog on a Japanese desktop is titled: $title" ;;
esac
import -window "$dialog" "$output/orvella-open-dialog-ja.png"
xdotool windowfocus --sync "$dialog"
xdotool key Escape
sleep 0.5
close_program

echo "end-to-end: passed; screenshots in $output"
