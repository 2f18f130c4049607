#!/bin/sh
# Ends the current user's graphical session.
if [ -n "${XDG_SESSION_ID:-}" ]; then
    exec loginctl terminate-session "$XDG_SESSION_ID"
fi
exec loginctl terminate-user "$(id -un)"
