#!/bin/sh
# Ends the current user's graphical session, and only that one: other sessions of the user
# (a terminal login, say) go on.
session="${XDG_SESSION_ID:-}"
if [ -z "$session" ]; then
    session=$(loginctl show-user "$(id -un)" --property=Display --value 2>/dev/null)
fi
[ -n "$session" ] || exit 1
exec loginctl terminate-session "$session"
