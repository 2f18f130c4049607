#!/bin/sh
# Shuts the computer down.
exec systemctl poweroff
