#!/usr/bin/env bash
# Works Orvella.exe under wine in an X server of its own, the way a person
# would, with the keyboard alone: opens a KML file through the system's open
# dialog, sets the two shifts with the arrow keys, saves (answering the
# dialog's replace question), saves the shifts through the menu, changes
# them, loads them back and saves again; then saves onto a file another
# program holds open and meets the error box; corrects several files into a
# folder through the menu and by dropping them on the window (drop-files.py
# speaks XDND as a file manager does, and wine hands the window
# WM_DROPFILES), opens a dropped file, and closes the window. The
# written files are compared byte for byte with what the Linux window writes
# for the same track and shifts, which the Linux build's orvella-shift
# writes too, from the shifts given and from the settings file the window
# saved. Along the way it reads the controls' places and texts (with
# window-controls.exe): the labels' height, and the text the spin controls
# show for negative amounts set by their buttons. A screenshot of the window
# is kept in the output folder.
#
# Usage: end-to-end.sh Orvella.exe hold-file.exe WINEPREFIX OUTPUT_FOLDER LINUX_ORVELLA_SHIFT window-controls.exe
set -euo pipefail

program=$(realpath "$1")
hold_file=$(realpath "$2")
prefix=$(realpath -m "$3")
output=$4
linux_shift=$5
window_controls=$(realpath "$6")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$output"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-win32-e2e.XXXXXX")
app_pid=
holder_pid=

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "win32 end-to-end: $*" >&2
    [ -n "${DISPLAY:-}" ] && import -window root "$output/orvella-win32-failure.png" 2>/dev/null || true
    exit 1
}

# shellcheck source=SCRIPTDIR/../x-session.sh
source "$here/../x-session.sh"

# A window on screen other than those listed, whatever its title: the
# question a file dialog asks comes with a title of the system's choosing.
wait_new_window() {
    local known=()
    for id in "$@"; do known+=(-e "$id"); done
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name . 2>/dev/null | grep -vx "${known[@]}" | head -n 1 | grep . && return 0
        sleep 0.1
    done
    return 1
}

# Answers yes to the question the save dialog asks before replacing a file.
confirm_replace() {
    local dialog
    dialog=$(xdotool search --onlyvisible --name '^Save As$' | head -n 1)
    wait_new_window "$main" "$dialog" >/dev/null || fail "no question before replacing $1"
    xdotool key y
}

# Waits until window $1 has the keyboard, so that the next keys reach it; one
# that has not taken it within a second is given it. $2 says which it is.
wait_focused() {
    for attempt in 1 2; do
        for _ in $(seq 20); do
            [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
            sleep 0.05
        done
        [ "$attempt" = 1 ] && xdotool windowfocus "$1" 2>/dev/null
    done
    fail "$2 did not get the keyboard"
}

# Waits until the main window has the keyboard; $1 says when.
wait_main_focused() {
    wait_focused "$main" "the main window $1"
}

# Waits until the dialog titled $1 has closed and the main window has the keyboard again.
back_to_main() {
    wait_gone "$1"
    wait_main_focused "back after '$1'"
}

# Waits until file $1 holds the bytes of file $2.
wait_bytes() {
    for _ in $(seq 100); do
        cmp -s "$1" "$2" && return 0
        sleep 0.1
    done
    fail "$(basename "$1") differs from $(basename "$2"): $(od -c "$1" 2>&1 | head -n 5)"
}

# A Linux path as the Windows program sees it: wine maps drive Z: onto /.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

# Types a full file name into the file dialog titled $1 and accepts it; the
# name box has the focus when the dialog opens. A dialog drops the keys sent
# before it has the keyboard.
choose_file() {
    local dialog
    dialog=$(wait_window "$1") || true
    [ -n "$dialog" ] || fail "no '$1' dialog"
    wait_focused "$dialog" "the '$1' dialog"
    xdotool key ctrl+a
    xdotool type --delay 10 -- "$(windows_path "$2")"
    xdotool key Return
}

# Presses $1 $2 times in the control that has the focus.
press() {
    for _ in $(seq "$2"); do
        xdotool key "$1"
    done
}

# The main window's controls of class $1, one a line: left, top, width,
# height and text, tab-separated, top to bottom.
controls_of() {
    wine "$window_controls" 'Brisquet Orvella Ver0.1' 2>>"$work/controls.log" |
        awk -F'\t' -v kind="$1" -v OFS='\t' '$1 == kind { sub(/\r$/, ""); print $2, $3, $4, $5, $6 }' | sort -t$'\t' -k2,2n -k1,1n
}

# Waits until the two spin boxes, north then east, show $1 and $2.
wait_spin_texts() {
    local shown=
    for _ in $(seq 100); do
        shown=$(controls_of Edit | cut -f5 | paste -sd' ')
        [ "$shown" = "$1 $2" ] && return 0
        sleep 0.1
    done
    fail "the spin boxes show '$shown', not '$1 $2'"
}

# Chooses the item of the 設定 menu whose access letter is $1, once the
# menu's window is on screen.
settings_menu_item() {
    local before
    before=$(xdotool search --onlyvisible --name '' 2>/dev/null) || true
    xdotool key F10 Down
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name '' 2>/dev/null | grep -qvxF "$before" && break
        sleep 0.1
    done
    xdotool key "$1"
}

# Types a folder's full name into the folder dialog (the only window on
# screen beside the main one) and accepts it.
choose_folder() {
    local dialog
    dialog=$(wait_new_window "$main") || fail "no folder dialog"
    sleep 0.3
    # Placed as the program's dialogs are: centred across the screen, a third of the spare height above it.
    local screen_width screen_height
    read -r screen_width screen_height < <(xdotool getdisplaygeometry)
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    if [ "$X" -ne $(((screen_width - WIDTH) / 2)) ] || [ "$Y" -ne $(((screen_height - HEIGHT) / 3)) ]; then
        fail "the folder dialog stands at $X,$Y (${WIDTH}x$HEIGHT)"
    fi
    xdotool key ctrl+a
    xdotool type --delay 10 -- "$(windows_path "$1")"
    xdotool key Return
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$dialog" || return 0
        sleep 0.1
    done
    fail "the folder dialog did not take $1"
}

# Waits for the box at the end of a batch ($1 names the batch) and closes it.
finish_batch() {
    local box
    box=$(wait_window '^Orvella$') || true
    [ -n "$box" ] || fail "no box at the end of $1"
    xdotool key Return
    back_to_main '^Orvella$'
}

for tool in Xvfb xdotool import wine python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (make deps-windows installs it)"
done
[ -x "$linux_shift" ] || fail "$linux_shift is not built (make test builds the Linux tree first)"

# The prefix, made on first use by the same script as the other tests'.
"$here/../../../tools/run-wine" "$prefix" cmd /c exit 0 || fail "the wine prefix could not be made"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's session of a test just before ran with no display, and wine's
# desktop process keeps the driver it started with: a window created in that
# session gets none. Wait for it to end (it does once its programs have),
# so that this run starts a session of its own on the X server below.
timeout 60 wineserver -w || fail "the wine session of an earlier run did not end"

start_x_server

# Wine has none of the Windows Japanese fonts: MS UI Gothic, which the window
# falls back to and wine's own texts link to, is drawn with IPA P Gothic.
# With no window manager, wine draws the window frames itself.
cat >"$work/prefix.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"MS UI Gothic"="IPAPGothic"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
wine regedit /S "$(windows_path "$work/prefix.reg")" || fail "the prefix settings could not be made"

mkdir "$work/in" "$work/out"
printf '<Placemark>\r\n<coordinates>\r\n139.7000000,35.6000000,12.5\r\n139.8,60,0\r\n-0.5,-33.4,100\r\n</coordinates>\r\n</Placemark>\r\n' >"$work/in/track.kml"
# The same track 1 m further north (10 steps) and 1 m further west (-10 steps),
# as the Linux window writes it.
printf '<Placemark>\r\n<coordinates>\r\n139.6999889,35.6000090,12.5\r\n139.7999889,60.0000090,0\r\n-0.5000111,-33.3999910,100\r\n</coordinates>\r\n</Placemark>\r\n' >"$work/expected.kml"
printf 'old' >"$work/out/result.kml"
printf '10\r\n-10\r\n' >"$work/expected.ini"
"$linux_shift" --north 10 --east -10 --quiet -o "$work/linux.kml" "$work/in/track.kml"
cmp -s "$work/linux.kml" "$work/expected.kml" || fail "the Linux orvella-shift writes other bytes than the expected track"

wine "$program" >"$work/program.log" 2>&1 &
app_pid=$!
# wine's first start in a prefix can take long on a loaded machine: the
# window is awaited for up to two minutes, the others for the usual time.
main=$(wait_window '^Brisquet Orvella Ver0\.1' 1200) || true
[ -n "$main" ] || fail "the main window did not appear: $(cat "$work/program.log")"
xdotool mousemove 0 0
wait_main_focused "at start"

# The focus starts on 開く: open the track through the system's dialog.
xdotool key space
choose_file '^Open$' "$work/in/track.kml"
back_to_main '^Open$'

# The five labels are 15 px high at 96 dpi, whatever font wine puts in for
# the window's.
labels=$(controls_of Static)
[ "$(wc -l <<<"$labels")" -eq 5 ] || fail "the window has not 5 labels: $labels"
awk -F'\t' '$4 != 15 { bad = 1 } END { exit bad }' <<<"$labels" || fail "a label is not 15 px high: $labels"

# Tab goes on to 保存 and the north box: ten steps up with the arrow key.
# In the east box: -9 typed, then one step down from it.
xdotool key Tab Tab
press Up 10
xdotool key Tab ctrl+a
xdotool type -- -9
xdotool key Down

# Tab comes round to 開く and on to 保存: save over result.kml, which the
# dialog asks about first.
xdotool key Tab Tab space
choose_file '^Save As$' "$work/out/result.kml"
confirm_replace result.kml
back_to_main '^Save As$'
wait_bytes "$work/out/result.kml" "$work/expected.kml"
import -window "$main" "$output/orvella-win32-window.png"

# Save the shifts through the menu, step both away, and load them back.
# The focus comes back to 保存 after each dialog.
settings_menu_item a
choose_file '^Save As$' "$work/out/shift.ini"
back_to_main '^Save As$'
wait_bytes "$work/out/shift.ini" "$work/expected.ini"
"$linux_shift" --settings "$work/out/shift.ini" --quiet -o "$work/linux-settings.kml" "$work/in/track.kml"
cmp -s "$work/linux-settings.kml" "$work/expected.kml" || fail "the Linux orvella-shift reads the saved settings otherwise"
xdotool key Tab Up Tab Up
settings_menu_item o
choose_file '^Open$' "$work/out/shift.ini"
back_to_main '^Open$'

# Saving again uses the loaded shifts: from the east box, Tab twice to 保存.
xdotool key Tab Tab space
choose_file '^Save As$' "$work/out/again.kml"
back_to_main '^Save As$'
wait_bytes "$work/out/again.kml" "$work/expected.kml"

# Typed amounts in the control's own grouping: a step up from 9,998 twice
# stops at 9999, a step down from -1,000 gives -1001.
xdotool key Tab ctrl+a
xdotool type 9,998
xdotool key Up Up Tab ctrl+a
xdotool type -- -1,000
xdotool key Down
settings_menu_item a
choose_file '^Save As$' "$work/out/limits.ini"
back_to_main '^Save As$'
printf '9999\r\n-1001\r\n' >"$work/expected-limits.ini"
wait_bytes "$work/out/limits.ini" "$work/expected-limits.ini"

# Negative amounts set by the buttons show as the program writes them, the
# minus sign before the grouping: a step down from -124 and from -999. The
# focus is back in the east box; the settings saved hold those values.
xdotool key shift+Tab ctrl+a
xdotool type -- -124
xdotool key Down Tab ctrl+a
xdotool type -- -999
xdotool key Down
wait_spin_texts -125 -1,000
settings_menu_item a
choose_file '^Save As$' "$work/out/negative.ini"
back_to_main '^Save As$'
printf -- '-125\r\n-1000\r\n' >"$work/expected-negative.ini"
wait_bytes "$work/out/negative.ini" "$work/expected-negative.ini"

# A file another program holds open, sharing it with no one, cannot be
# replaced: the error box, titled with the program's name, says so, and the
# file is left as it was.
printf 'held by another program' >"$work/out/held.kml"
cp "$work/out/held.kml" "$work/held-before.kml"
mkfifo "$work/holder-input"
wine "$hold_file" "$(windows_path "$work/out/held.kml")" <"$work/holder-input" >"$work/holder.log" 2>&1 &
holder_pid=$!
exec 7>"$work/holder-input"
for _ in $(seq 300); do
    grep -q held "$work/holder.log" 2>/dev/null && break
    sleep 0.1
done
grep -q held "$work/holder.log" || fail "the file could not be held open: $(cat "$work/holder.log")"
xdotool key Tab Tab space
choose_file '^Save As$' "$work/out/held.kml"
confirm_replace held.kml
box=$(wait_window '^Orvella$') || true
[ -n "$box" ] || fail "no error box for a file another program holds open"
import -window "$box" "$output/orvella-win32-error.png"
xdotool key Return
back_to_main '^Orvella$'
cmp -s "$work/out/held.kml" "$work/held-before.kml" || fail "the held file was changed"
exec 7>&-
wait "$holder_pid" || true
holder_pid=

# Several files chosen at once through the menu (its fourth item): the open
# dialog starts in the folder of the file opened last, where both lie; the
# folder dialog takes the output folder; one box at the end.
# The shifts are loaded back first from the settings saved above.
cp "$work/in/track.kml" "$work/in/a.kml"
cp "$work/in/track.kml" "$work/in/b.kml"
mkdir "$work/batch-out" "$work/drop-out"
settings_menu_item o
choose_file '^Open$' "$work/out/shift.ini"
back_to_main '^Open$'
settings_menu_item Down
xdotool key Down Down Return
dialog=$(wait_window '^Open$') || true
[ -n "$dialog" ] || fail "no open dialog for several files"
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 10 -- '"a.kml" "b.kml"'
xdotool key Return
choose_folder "$work/batch-out"
finish_batch "the batch"
wait_bytes "$work/batch-out/a.kml" "$work/expected.kml"
wait_bytes "$work/batch-out/b.kml" "$work/expected.kml"

# A file dropped from a file manager arrives as WM_DROPFILES (wine turns the
# XDND drop into it) and opens as 開く opens it: 保存, which has the focus
# still, writes it moved.
printf '<Placemark>\r\n<coordinates>\r\n139.7000000,35.6000000,12.5\r\n</coordinates>\r\n</Placemark>\r\n' >"$work/in/dropped.kml"
printf '<Placemark>\r\n<coordinates>\r\n139.6999889,35.6000090,12.5\r\n</coordinates>\r\n</Placemark>\r\n' >"$work/expected-dropped.kml"
eval "$(xdotool getwindowgeometry --shell "$main")"
drop_x=$((X + WIDTH - 30)) drop_y=$((Y + HEIGHT - 20))
python3 "$here/../drop-files.py" "$main" "$drop_x" "$drop_y" "$work/in/dropped.kml" || fail "the window took no dropped file"
wait_main_focused "after the drop"
xdotool key space
choose_file '^Save As$' "$work/out/dropped.kml"
back_to_main '^Save As$'
wait_bytes "$work/out/dropped.kml" "$work/expected-dropped.kml"

# Several files dropped start the batch: the folder dialog, then the box at the end.
python3 "$here/../drop-files.py" "$main" "$drop_x" "$drop_y" "$work/in/a.kml" "$work/in/b.kml" \
    || fail "the window took no dropped files"
choose_folder "$work/drop-out"
finish_batch "the dropped files' batch"
wait_bytes "$work/drop-out/a.kml" "$work/expected.kml"
wait_bytes "$work/drop-out/b.kml" "$work/expected.kml"

# Alt+F4 closes the window and ends the program at once, with exit code 0.
xdotool key alt+F4
status=0
timeout 20 tail --pid="$app_pid" -f /dev/null || fail "Orvella.exe did not end"
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "Orvella.exe ended with exit code $status"

echo "win32 end-to-end: passed; screenshots in $output"
