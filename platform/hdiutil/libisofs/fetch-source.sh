#!/usr/bin/env bash
# fetch-source.sh VERSION FOLDER PATCH...: fetches Debian's source package of libisofs VERSION with
# apt-get source, applies the patches in turn and puts the patched tree at FOLDER, whole or not at all.
set -euo pipefail
version=$1 folder=$2
shift 2
work=$(mktemp -d "$folder.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# As root, apt fetches as its own user, who may not write here: root fetches, as apt would anyway.
options=()
[ "$(id -u)" -eq 0 ] && options=(-o APT::Sandbox::User=root)
if ! apt-get source -qq --only-source "${options[@]}" "libisofs=$version"; then
    echo "No source of libisofs $version: setup-deps.sh adds the apt entries that apt-get source needs" >&2
    exit 1
fi
tree=$(find . -mindepth 1 -maxdepth 1 -type d -name 'libisofs-*')
for patch in "$@"; do
    patch --directory="$tree" --strip=1 --forward --quiet <"$patch"
done
rm -rf "$folder"
mv "$tree" "$folder"
