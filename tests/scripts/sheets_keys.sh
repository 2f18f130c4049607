#!/usr/bin/env bash
# The real program under a real window manager (openbox on Xvfb), driven by keys and clicks
# that go through the X server:
# - while a backup runs, Ctrl+Q on the progress sheet, and Quit chosen from the menu bar beside
#   it, quit the program: the stand-in is stopped, the old image is back and nothing else is
#   left beside it, and the settings are saved;
# - Escape leaves the Preferences sheet up, whatever its boxes show, and Ctrl+Q quits from it;
# - an item opened with the program whose name is not UTF-8, at launch or by a later launch,
#   brings an alert, which Return dismisses.
# Usage: sheets_keys.sh PROGRAM
set -euo pipefail
program=$1

x11_tools=(cmp)
# shellcheck source=x11_session.sh
. "$(dirname "$0")/x11_session.sh" "$@"
stand_in="$(dirname "$program")/../Resources/hdiutil"

# The program's visible windows of the given client size (400x149: the main window with its
# menu bar, 400x100: the progress sheet, 400x120: the Preferences sheet).
windows_sized() {
    local window
    for window in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        xwininfo -id "$window" 2>/dev/null |
            awk -v id="$window" -v size="$1" '/Width:/ {w=$2} /Height:/ {h=$2}
                                              END {if (w "x" h == size) print id}'
    done
}

# The first line the command prints, once it prints one; fails with the message when it prints
# none within the given seconds.
await_first_line() {
    local seconds=$1 message=$2 found
    for _ in $(seq $((seconds * 10))); do
        found=$("${@:3}" | head -1)
        [ -n "$found" ] && { echo "$found"; return; }
        sleep 0.1
    done
    fail "$message"
}

# The program's window of the given client size, once it is up; the second argument names it.
await_window() {
    await_first_line 30 "no $2 came up" windows_sized "$1"
}

# Top-left corner of a window's client area on the screen, as "x y".
client_corner() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                             END {print x, y}'
}

launch() {
    "$program" "$@" &
    app_pid=$!
    main_window=$(await_window 400x149 "main window")
    xdotool windowactivate --sync "$main_window"
}

# The program must end on its own, cleanly, within a minute.
await_exit() {
    for _ in $(seq 600); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && fail "$1 did not quit the program"
    wait "$app_pid" || fail "the program did not quit cleanly after $1"
    app_pid=
}

# The program's visible windows other than those given.
other_windows() {
    xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null |
        grep -vxF -f <(printf '%s\n' "$@") || true
}

# A visible window of the program's other than those given (after the message), once one is
# up; fails with the message when none comes within ten seconds.
await_other_window() {
    await_first_line 10 "$1" other_windows "${@:2}"
}

# Chooses an item of the menu bar's Help menu with the mouse: a click opens the first menu,
# Right the next one, and a click chooses the item, counted from the last (Quit is 0). Each
# menu takes the keyboard and the mouse only a moment after it is on the screen.
choose_from_help_menu() {
    local from_last=$1 known=("${@:2}") x y first help height
    read -r x y < <(client_corner "$main_window")
    xdotool mousemove $((x + 15)) $((y + 10)) click 1
    first=$(await_other_window "the menu bar did not open its first menu" "${known[@]}")
    sleep 0.5
    xdotool key Right
    help=$(await_other_window "the menu bar did not open its Help menu" "${known[@]}" "$first")
    sleep 0.5
    # The items are 20 pixels high above a margin of 3.
    read -r x y < <(client_corner "$help")
    height=$(xwininfo -id "$help" | awk '/Height:/ {print $2}')
    xdotool mousemove $((x + 30)) $((y + height - 13 - 20 * from_last)) click 1
}

# A backup of a large source over an old image; the way given quits the program halfway.
quit_during_backup() {
    local way=$1 images="$work/images" old="$work/old.dmg"
    rm -rf "$images" "$work/source" "$preferences"
    mkdir -p "$images" "$work/source" "$work/small"
    echo "the old image" >"$work/small/file"
    "$stand_in" create -srcfolder "$work/small" "$images/backup.dmg" >/dev/null
    cp "$images/backup.dmg" "$old"
    for part in 0 1 2 3; do truncate -s 2G "$work/source/part$part"; done
    printf 'SOURCE = %s\nDESTINATION = %s\nAFTERACTION = 3\n' "$work/source" \
        "$images/backup.dmg" >"$preferences"

    launch
    xdotool key --window "$main_window" Return
    local sheet
    sheet=$(await_window 400x100 "progress sheet")
    for _ in $(seq 300); do
        [ "$(stat -c %s "$images/backup.dmg")" -gt 1000000 ] && break
        sleep 0.1
    done
    [ "$(stat -c %s "$images/backup.dmg")" -gt 1000000 ] || fail "the backup never got going"
    if [ "$way" = key ]; then
        [ "$(xdotool getactivewindow)" = "$sheet" ] || fail "the progress sheet is not active"
        xdotool key ctrl+q
    else
        choose_from_help_menu 0 "$main_window" "$sheet"
    fi
    await_exit "$way"

    cmp -s "$old" "$images/backup.dmg" || fail "after a quit by $way the old image is not back"
    [ "$(ls -A "$images")" = backup.dmg ] ||
        fail "after a quit by $way the images folder holds: $(ls -A "$images" | tr '\n' ' ')"
    pgrep -f "$images" >/dev/null && fail "the stand-in still runs after a quit by $way"
    [ "$(wc -l <"$preferences")" = 9 ] && grep -qx 'AFTERACTION = 3' "$preferences" &&
        grep -qx 'LASTBACKUP = ' "$preferences" ||
        fail "after a quit by $way the settings were not saved: $(cat "$preferences")"
}

quit_during_backup key
quit_during_backup menu

# The Preferences sheet, opened from the menu bar (Help, second last item).
rm -f "$preferences"
printf 'AFTERACTION = 3\n' >"$preferences"
launch
choose_from_help_menu 1 "$main_window"
sheet=$(await_window 400x120 "Preferences sheet")
read -r x y < <(client_corner "$sheet")
for box_state in ticked unticked; do
    # The reset box.
    xdotool mousemove $((x + 25)) $((y + 65)) click 1
    sleep 0.3
    xdotool key Escape
    sleep 1
    [ -n "$(windows_sized 400x120)" ] || fail "Escape closed the Preferences sheet, reset $box_state"
done
[ "$(xdotool getactivewindow)" = "$sheet" ] || fail "the Preferences sheet is not active"
xdotool key ctrl+q
await_exit "Ctrl+Q on the Preferences sheet"
[ "$(wc -l <"$preferences")" = 9 ] && grep -qx 'AFTERACTION = 3' "$preferences" ||
    fail "the settings were not saved at a quit from the Preferences sheet"

# An alert beside the main window, which Return dismisses. The window manager may still be
# giving the focus to the main window when the alert comes up, so Return is pressed again
# while the alert stays.
dismiss_alert() {
    local alert
    alert=$(await_other_window "no alert for $1" "$main_window")
    for _ in $(seq 5); do
        xdotool windowactivate --sync "$alert" key Return
        for _ in $(seq 20); do
            [ -z "$(other_windows "$main_window")" ] && return
            sleep 0.1
        done
    done
    fail "Return did not dismiss the alert for $1"
}

bad="$work/items/bad"$'\xff'"name"
mkdir -p "$bad" "$work/items/good"
rm -f "$preferences"
launch "$bad"
dismiss_alert "an item opened at launch"
"$program" "$bad" || fail "a later launch with an item did not end cleanly"
dismiss_alert "an item handed over by a later launch"
"$program" "$work/items/good" || fail "a later launch with an item did not end cleanly"
sleep 2
[ -z "$(other_windows "$main_window")" ] || fail "an item that can be taken brought a window"
kill -TERM "$app_pid"
await_exit "the quit signal"
grep -qxF "SOURCE = $work/items/good" "$preferences" ||
    fail "the item that can be taken was not taken: $(cat "$preferences")"
echo "Quit works beside the sheets, Escape leaves the Preferences sheet up, items that cannot" \
    "be taken are told"
