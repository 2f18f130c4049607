# shellcheck shell=bash
# Sourced by the scripts that drive the real program under a real window manager, with the
# script's arguments: runs the script again on an Xvfb server of its own and starts openbox there.
# The script names the tools it needs beyond these in x11_tools before. It gets a work folder
# (work) holding the program's settings (preferences) and a private runtime folder; whatever it
# put in app_pid is stopped at the end, and all of it goes.

if [ -z "${FB_UNDER_XVFB:-}" ]; then
    for tool in xvfb-run openbox xdotool xwininfo xprop ${x11_tools[@]+"${x11_tools[@]}"}; do
        command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
    done
    FB_UNDER_XVFB=1 exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" "$@"
fi

work=$(mktemp -d)
openbox_pid=
app_pid=
finish() {
    [ -n "$app_pid" ] && { kill "$app_pid" && wait "$app_pid"; } 2>/dev/null || true
    [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT
mkdir -m 700 "$work/run"
preferences="$work/Folder Backup"
export XDG_CONFIG_HOME="$work" XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM
# This X session has no message bus; looking for one leaves an allocation of the bus library
# behind, which the leak checker of the sanitizer build would count against the program.
export DBUS_SESSION_BUS_ADDRESS=disabled:

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

openbox --sm-disable >/dev/null 2>&1 &
openbox_pid=$!
for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
