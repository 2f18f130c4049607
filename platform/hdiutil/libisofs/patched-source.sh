#!/usr/bin/env bash
# patched-source.sh SOURCE FOLDER PATCH...: puts a copy of the libisofs source that setup-deps.sh
# fetched to SOURCE at FOLDER, the patches applied in turn, whole or not at all. No network.
set -euo pipefail
source=$1 folder=$2
shift 2
if [ ! -f "$source/configure" ]; then
    setup=$(cd "$(dirname "$0")/../../.." && pwd)/setup-deps.sh
    echo "The source of libisofs is missing ($source): $setup fetches it" >&2
    exit 1
fi
work=$(mktemp -d "$folder.patch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Times kept: fresh ones could make configure or Makefile.in look older than what they come from,
# and make would run the autotools, which need not be here.
cp -a "$source/." "$work/"
for patch in "$@"; do
    patch --directory="$work" --strip=1 --forward --quiet <"$patch"
done
rm -rf "$folder"
mv "$work" "$folder"
