#!/usr/bin/env bash
# fixes-needed.sh VERSION: our fixes (series) that Debian's libisofs VERSION lacks, in the order
# they apply, one file name a line; nothing when it carries them all.
set -euo pipefail
version=$1
while read -r patch fixed_in; do
    [[ -z $patch || $patch == \#* ]] && continue
    if [[ $fixed_in == - ]] || dpkg --compare-versions "$version" lt "$fixed_in"; then
        echo "$patch"
    fi
done <"$(dirname "$0")/series"
