#!/bin/sh
# Restarts the computer.
exec systemctl reboot
