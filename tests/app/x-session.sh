# shellcheck shell=bash
# The run sets work and reads xvfb_pid; shellcheck sees neither from here.
# shellcheck disable=SC2154,SC2034
# Sourced by the windows' end-to-end runs: an X server of the run's own and
# waits on its windows by title. The run sets $work (a scratch folder) and
# defines fail (report and exit) before it sources this.

xvfb_pid=

# Starts Xvfb on a display number of its own, which the server writes once it
# is ready, and points DISPLAY at it. The run's cleanup kills $xvfb_pid.
# The number comes from this shell's process number, far above the low
# numbers other X servers take, rather than from the server's own search for
# a free one: that search trusts lock files in /tmp, and a server started
# beside this one where a lock file had gone took over this one's socket.
start_x_server() {
    local number=$(($$ % 30000 + 1000))
    for _ in $(seq 20); do
        if [ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ]; then
            : >"$work/display"
            Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
            xvfb_pid=$!
            for _ in $(seq 200); do
                [ -s "$work/display" ] && break
                kill -0 "$xvfb_pid" 2>/dev/null || break
                sleep 0.1
            done
            if [ -s "$work/display" ]; then
                DISPLAY=":$(head -n 1 "$work/display")"
                export DISPLAY
                # A client must reach this server, not another one answering
                # at the same number (a server in another root shares the
                # abstract socket names): else the next number.
                xdotool getdisplaygeometry >/dev/null 2>>"$work/xvfb.log" && return 0
            fi
            kill "$xvfb_pid" 2>/dev/null || true
            wait "$xvfb_pid" 2>/dev/null || true
        fi
        number=$((number + 1))
    done
    fail "Xvfb did not start: $(cat "$work/xvfb.log")"
}

# Whether the X server still runs and its socket is still there, for a
# failure to connect to it.
x_server_state() {
    if kill -0 "$xvfb_pid" 2>/dev/null; then
        printf 'the X server runs'
    else
        printf 'the X server has ended: %s' "$(cat "$work/xvfb.log")"
    fi
    [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] || printf '; its socket is gone'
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
