#!/usr/bin/env bash
# The main window's position under a real window manager that draws frames (openbox on Xvfb):
# launches that never move the window store nothing new and open it where it was stored, and a
# real move is stored and brought back by the next launch.
# Usage: window_position.sh PROGRAM
set -euo pipefail
program=$1

# shellcheck source=x11_session.sh
. "$(dirname "$0")/x11_session.sh" "$@"

stored() { sed -n "s/^$1 = //p" "$preferences"; }

# The client area's top-left corner on the screen, once the window manager has framed the
# window and the position has held still for a moment.
client_position() {
    local previous= current
    for _ in $(seq 150); do
        current=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                                             /Relative upper-left Y/ {framed=($4 > 0)}
                                             END {if (framed) print x "," y}')
        [ -n "$current" ] && [ "$current" = "$previous" ] && { echo "$current"; return; }
        previous=$current
        sleep 0.2
    done
    fail "the window manager never framed the window"
}

launch() {
    "$program" &
    app_pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Folder Backup$' | head -1)
    [ -n "$window" ] || fail "no main window"
}

quit() {
    kill -TERM "$app_pid"
    wait "$app_pid" || fail "the program did not quit cleanly"
    app_pid=
}

# Where the window manager first puts the window is no move: nothing is stored.
launch
client_position "$window" >/dev/null
sleep 1
quit
[ "$(stored MAINWINDOWLEFT),$(stored MAINWINDOWTOP)" = "-1,-1" ] ||
    fail "a launch without a move stored $(stored MAINWINDOWLEFT),$(stored MAINWINDOWTOP)"

printf 'MAINWINDOWLEFT = 40\nMAINWINDOWTOP = 60\n' >"$preferences"
for run in 1 2 3 4; do
    launch
    shown=$(client_position "$window")
    # Give late configure events their chance to reach the program before it quits.
    sleep 1
    quit
    [ "$shown" = "40,60" ] || fail "launch $run showed the window at $shown, not 40,60"
    [ "$(stored MAINWINDOWLEFT),$(stored MAINWINDOWTOP)" = "40,60" ] ||
        fail "launch $run stored $(stored MAINWINDOWLEFT),$(stored MAINWINDOWTOP), not 40,60"
done

launch
client_position "$window" >/dev/null
xdotool windowmove "$window" 300 200
moved=$(client_position "$window")
[ "$moved" != "40,60" ] || fail "the window manager did not move the window"
quit
[ "$(stored MAINWINDOWLEFT),$(stored MAINWINDOWTOP)" = "$moved" ] ||
    fail "a move to $moved stored $(stored MAINWINDOWLEFT),$(stored MAINWINDOWTOP)"

launch
shown=$(client_position "$window")
quit
[ "$shown" = "$moved" ] || fail "the moved window came back at $shown, not $moved"
echo "window position kept over launches and moves"
