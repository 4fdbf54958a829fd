#!/usr/bin/env bash
# Works the real Orvella in an X server of its own, the way a person would:
# opens a KML file through the real file dialog, sets the two shifts with the
# keyboard, saves (answering the replace question), saves the shifts through
# the menu, changes them, loads them back, saves again, meets an error box,
# corrects several files into a folder through the menu and by dropping
# them on the window (drop-files.py speaks the XDND protocol as a file
# manager does), opens a dropped file, and closes the window. The written files are compared byte for byte, the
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

# shellcheck source=SCRIPTDIR/../x-session.sh
source "$here/../x-session.sh"

# Every step waits for what it needs (a window on screen, the text a box
# shows, a file's bytes), never for a time: under load the window may take
# its time over each one. A window that is still finishing a command (a
# dialog just closed) drops the input meant for it, so typing is repeated
# until the box shows what was typed.

# Clicks at a point given in the main window's client area, below the menu bar.
click_client() {
    xdotool mousemove --sync --window "$main" "$1" $((menu_height + $2)) click 1
}

# Gives the main window the keyboard and waits until it has it: a dialog
# that closes leaves the keyboard with no window, and without a window
# manager nothing gives it back.
main_focused() {
    for _ in $(seq 300); do
        [ "$(xdotool getwindowfocus 2>/dev/null)" = "$main" ] && return 0
        xdotool windowfocus "$main" 2>/dev/null || true
        sleep 0.1
    done
    fail "the main window did not get the keyboard"
}

# The text of the box that has the keyboard: selected whole and read back as
# the X selection, which the box sets once it has done the selecting.
# Empty when it has not within 10 seconds.
focused_box_text() {
    python3 "$here/../read-selection.py" --clear
    xdotool key ctrl+a
    local text='' until=$((SECONDS + 10))
    while [ "$SECONDS" -lt "$until" ]; do
        text=$(python3 "$here/../read-selection.py")
        [ -n "$text" ] && break
        sleep 0.1
    done
    printf '%s' "$text"
}

# Types $1 into the box that has the keyboard (replacing what it holds)
# until the box shows it; fails naming $2 when it never does.
type_until_shown() {
    local until=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$until" ]; do
        xdotool key ctrl+a
        xdotool type --delay 15 -- "$1"
        [ "$(focused_box_text)" = "$1" ] && return 0
    done
    fail "$2 never showed '$1' (it shows '$(focused_box_text)')"
}

# Waits until the edit box of the window at $1 $2 shows $3.
wait_box_shows() {
    local text='' until=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$until" ]; do
        main_focused
        click_client "$1" "$2"
        text=$(focused_box_text)
        [ "$text" = "$3" ] && return 0
        sleep 0.1
    done
    fail "the box at $1,$2 shows '$text', not '$3'"
}

# Types a full file name into the file dialog titled $1 and accepts it.
choose_file() {
    local dialog
    dialog=$(wait_window "$1") || true
    [ -n "$dialog" ] || fail "no '$1' dialog"
    xdotool windowfocus --sync "$dialog"
    type_until_shown "$2" "the file name box of the '$1' dialog"
    xdotool key Return
}

# Replaces what an edit box of the window holds by typed keys.
type_into() {
    main_focused
    click_client "$1" "$2"
    type_until_shown "$3" "the box at $1,$2"
}

# Waits until file $1 holds the bytes of file $2.
wait_bytes() {
    for _ in $(seq 300); do
        cmp -s "$1" "$2" && return 0
        sleep 0.1
    done
    fail "$(basename "$1") differs from $(basename "$2"): $(od -c "$1" 2>&1 | head -n 5)"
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
    for _ in $(seq 200); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && fail "Orvella did not end when its window was closed"
    local status=0
    wait "$app_pid" || status=$?
    app_pid=
    [ "$status" -eq 0 ] || fail "Orvella ended with exit code $status"
}

# The windows on screen, one id a line.
visible_windows() {
    xdotool search --onlyvisible --name '' 2>/dev/null || true
}

# Opens the settings menu: waits until its window is on screen, a window that
# was not there before the click.
open_settings_menu() {
    local before
    before=$(visible_windows)
    for _ in $(seq 6); do
        xdotool mousemove --sync --window "$main" 20 $((menu_height / 2)) click 1
        for _ in $(seq 50); do
            menu=$(visible_windows | grep -vxF "$before" | head -n 1) && return 0
            sleep 0.1
        done
    done
    fail "the settings menu did not open"
}

# Waits until the settings menu's window has gone.
wait_menu_gone() {
    for _ in $(seq 300); do
        visible_windows | grep -qx "$menu" || return 0
        sleep 0.1
    done
    fail "the settings menu did not close"
}

open_settings_menu_item() {
    open_settings_menu
    xdotool key "$1"
}

menu=
for tool in Xvfb xdotool xprop import python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (make deps installs it)"
done

start_x_server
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
[ -n "$main" ] || fail "the main window did not appear: $(cat "$work/program.log") ($(x_server_state))"
eval "$(xdotool getwindowgeometry --shell "$main")"
menu_height=$((HEIGHT - 160))
[ "$WIDTH" -eq 418 ] || fail "window is $WIDTH pixels wide"
check_icon "$main" "the main window"

# Open the track through the real open dialog.
click_client 61 28
choose_file '^Open' "$work/in/track.kml"
wait_gone '^Open'

# North: type 9 and step up once with the arrow key; east: type -10.
type_into 164 99 9
xdotool key Up
wait_box_shows 164 99 10
type_into 164 131 -10

# Save as "result": the forced name result.kml exists, so the program asks first.
click_client 61 60
choose_file '^Save' "$work/out/result"
question=$(wait_window '^Orvella$') || true
[ -n "$question" ] || fail "no question before replacing result.kml"
xdotool windowfocus --sync "$question"
xdotool key alt+y
wait_gone '^Orvella$'
wait_bytes "$work/out/result.kml" "$work/expected.kml"

# Save the shifts through the menu, set both to 0, and load them back.
open_settings_menu_item a
choose_file '^Save' "$work/out/shift"
wait_gone '^Save'
printf '10\r\n-10\r\n' >"$work/expected.ini"
wait_bytes "$work/out/shift.ini" "$work/expected.ini"
type_into 164 99 0
type_into 164 131 0
open_settings_menu_item o
choose_file '^Open' "$work/out/shift.ini"
wait_gone '^Open'
wait_box_shows 164 99 10
wait_box_shows 164 131 -10

# Saving again uses the loaded shifts, starting from the track as opened.
click_client 61 60
choose_file '^Save' "$work/out/again.kml"
wait_gone '^Save'
wait_bytes "$work/out/again.kml" "$work/expected.kml"

xdotool mousemove 0 0
sleep 0.5 # for the picture only: no button highlighted under the pointer
import -window "$main" "$output/orvella-window.png"

# The settings menu, open, with both captions whole.
open_settings_menu
xdotool mousemove --sync --window "$main" 60 $((menu_height + 36))
sleep 0.5 # for the picture only: the highlight follows the pointer
screenshot_window_area "$output/orvella-menu.png"
xdotool key Escape
wait_menu_gone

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

# Several files chosen at once through the menu (the fourth item), corrected
# into a folder of their own: one box at the end.
mkdir "$work/batch-in" "$work/batch-out" "$work/drop-out"
cp "$work/in/track.kml" "$work/batch-in/a.kml"
cp "$work/in/track.kml" "$work/batch-in/b.kml"
open_settings_menu
xdotool key Down Down Down Down Return
choose_file '^Open' "\"$work/batch-in/a.kml\" \"$work/batch-in/b.kml\""
choose_file '^Find Directory' "$work/batch-out"
box=$(wait_window '^Orvella$') || true
[ -n "$box" ] || fail "no box at the end of the batch"
import -window "$box" "$output/orvella-batch-summary.png"
xdotool windowfocus --sync "$box"
xdotool key Return
wait_gone '^Orvella$'
wait_bytes "$work/batch-out/a.kml" "$work/expected.kml"
wait_bytes "$work/batch-out/b.kml" "$work/expected.kml"

# A file dropped from a file manager opens as the open button opens it: the
# save writes it moved.
printf '<Placemark>\r\n<coordinates>\r\n139.7000000,35.6000000,12.5\r\n</coordinates>\r\n</Placemark>\r\n' >"$work/in/dropped.kml"
printf '<Placemark>\r\n<coordinates>\r\n139.6999889,35.6000090,12.5\r\n</coordinates>\r\n</Placemark>\r\n' >"$work/expected-dropped.kml"
eval "$(xdotool getwindowgeometry --shell "$main")"
drop_x=$((X + 300)) drop_y=$((Y + menu_height + 60))
python3 "$here/../drop-files.py" "$main" "$drop_x" "$drop_y" "$work/in/dropped.kml" || fail "the window took no dropped file"
main_focused
click_client 61 60
choose_file '^Save' "$work/out/dropped.kml"
wait_gone '^Save'
wait_bytes "$work/out/dropped.kml" "$work/expected-dropped.kml"

# Several files dropped start the batch: the folder dialog, then the box at the end.
python3 "$here/../drop-files.py" "$main" "$drop_x" "$drop_y" "$work/batch-in/a.kml" "$work/batch-in/b.kml" \
    || fail "the window took no dropped files"
choose_file '^Find Directory' "$work/drop-out"
box=$(wait_window '^Orvella$') || true
[ -n "$box" ] || fail "no box at the end of the dropped files' batch"
xdotool windowfocus --sync "$box"
xdotool key Return
wait_gone '^Orvella$'
wait_bytes "$work/drop-out/a.kml" "$work/expected.kml"
wait_bytes "$work/drop-out/b.kml" "$work/expected.kml"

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
[ -n "$main" ] || fail "the main window did not appear on the Japanese desktop: $(cat "$work/program-ja.log") ($(x_server_state))"
click_client 61 28
dialog=
for _ in $(seq 300); do
    dialog=$(xdotool search --onlyvisible --name . 2>/dev/null | grep -vx "$main" | head -n 1) && break
    sleep 0.1
done
[ -n "$dialog" ] || fail "no open dialog on the Japanese desktop"
# xdotool matches only the Latin-1 title, so the UTF-8 one is read with xprop.
title=$(xprop -id "$dialog" _NET_WM_NAME)
case "$title" in
*'"開く'*) ;;
*) fail "the open dialog on a Japanese desktop is titled: $title" ;;
esac
import -window "$dialog" "$output/orvella-open-dialog-ja.png"
xdotool windowfocus --sync "$dialog"
xdotool key Escape
for _ in $(seq 300); do
    xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$dialog" || break
    sleep 0.1
done
close_program

echo "end-to-end: passed; screenshots in $output"
