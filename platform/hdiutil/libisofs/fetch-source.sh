#!/usr/bin/env bash
# fetch-source.sh VERSION FOLDER: fetches Debian's source package of libisofs VERSION with
# apt-get source and puts its unpacked tree (Debian's own patches applied) at FOLDER, whole or not
# at all. setup-deps.sh runs it once per version; builds only copy the tree (patched-source.sh).
set -euo pipefail
version=$1 folder=$2
mkdir -p "$(dirname "$folder")"
work=$(mktemp -d "$folder.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# As root, apt fetches as its own user, who may not write here: root fetches, as apt would anyway.
options=()
[ "$(id -u)" -eq 0 ] && options=(-o APT::Sandbox::User=root)
if ! apt-get source -qq --only-source "${options[@]}" "libisofs=$version" >fetch.log 2>&1; then
    cat fetch.log >&2
    echo "apt-get source could not fetch libisofs $version" >&2
    exit 1
fi
tree=$(find . -mindepth 1 -maxdepth 1 -type d -name 'libisofs-*')
rm -rf "$folder"
mv "$tree" "$folder"
