#!/bin/sh
# Puts the computer to sleep.
exec systemctl suspend
