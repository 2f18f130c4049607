#!/usr/bin/env bash
# Images of many empty files through the disk-image stand-in against genisoimage on the same
# tree, alternating, median of ROUNDS (default 3). Prints one line per tree.
#   bench/many_entries.sh HDIUTIL WORKFOLDER [ROUNDS]
set -euo pipefail
hdiutil="$1"
work="$2"
rounds="${3:-3}"

# make_tree DIR FOLDERS FILES: FOLDERS folders of FILES empty files each (1 folder: files at DIR).
make_tree() {
    local dir="$1" folders="$2" files="$3"
    mkdir -p "$dir"
    for ((f = 0; f < folders; f++)); do
        local into="$dir"
        [ "$folders" -gt 1 ] && into="$dir/folder-$f" && mkdir -p "$into"
        (cd "$into" && seq -f "file-%06g" 1 "$files" | xargs touch)
    done
}

seconds() { # COMMAND...: its wall time in seconds
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

printf '%-26s %14s %14s %8s\n' "tree" "stand-in (s)" "genisoimage (s)" "ratio"
for shape in "1 25000" "1 50000" "1 100000" "10 10000"; do
    read -r folders files <<<"$shape"
    tree="$work/tree-$folders-$files"
    make_tree "$tree" "$folders" "$files"
    ours=() theirs=()
    for ((r = 0; r < rounds; r++)); do
        ours+=("$(seconds "$hdiutil" create -ov -srcfolder "$tree" "$work/ours.iso")")
        rm -f "$work/theirs.iso"
        theirs+=("$(seconds genisoimage -quiet -iso-level 3 -R -J -joliet-long \
            -o "$work/theirs.iso" "$tree")")
    done
    a=$(median "${ours[@]}")
    b=$(median "${theirs[@]}")
    printf '%-26s %14.2f %14.2f %8.2f\n' "$folders folder(s) x $files files" "$a" "$b" \
        "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')"
    rm -rf "$tree" "$work/ours.iso" "$work/theirs.iso"
done
