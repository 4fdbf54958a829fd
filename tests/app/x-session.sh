# shellcheck shell=bash
# The run sets work and reads xvfb_pid; shellcheck sees neither from here.
# shellcheck disable=SC2154,SC2034
# Sourced by the windows' end-to-end runs: an X server of the run's own and
# waits on its windows by title. The run sets $work (a scratch folder) and
# defines fail (report and exit) before it sources this.

xvfb_pid=

# Starts Xvfb on a display number of its own, which the server writes once it
# is ready, and points DISPLAY at it. The run's cleanup kills $xvfb_pid.
start_x_server() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 200); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    DISPLAY=":$(head -n 1 "$work/display")"
    export DISPLAY
}

# The first window whose title matches, once it is on screen ($2 tenths of
# a second at the most, 30 seconds unless given). Searched again and again rather than with --sync: a search
# that meets a window closing under it ends with an X error, and --sync
# would end with it.
wait_window() {
    local found
    for _ in $(seq "${2:-300}"); do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
        [ -n "$found" ] && echo "$found" && return 0
        sleep 0.1
    done
    return 1
}

wait_gone() {
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "window '$1' did not close"
}
