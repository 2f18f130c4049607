#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; silent when all are present.
# (xorriso, acl and strace only for the tests, which read images back, give files ACLs and
# stop the stand-in at chosen calls.)
set -euo pipefail
packages=(g++ cmake ninja-build qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
          qt6-qpa-plugins libgl-dev libboost-stacktrace-dev pkg-config libisofs-dev xorriso acl strace
          xvfb xauth openbox xdotool x11-utils "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# One command line for root, sudo or the user to run; each name quoted, as it goes through a shell.
printf -v names ' %q' "${missing[@]}"
install="apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends$names"
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sh -c "$install" >/dev/null
elif command -v sudo >/dev/null; then
    sudo sh -c "$install" >/dev/null
else
    echo "Run as root, then try again:  su -c '$install'" >&2
    exit 1
fi
