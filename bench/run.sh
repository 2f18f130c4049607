#!/usr/bin/env bash
# Builds the benchmark trees in a temporary folder, runs the benchmarks and prints the figures.
#   bench/run.sh [WORKFOLDER]    (default: a new folder under ${TMPDIR:-/tmp}; needs about 7 GiB)
set -euo pipefail
cd "$(dirname "$0")/.."
./setup-deps.sh genisoimage # a yardstick for the images
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_walk bench_image bench_estimate >/dev/null
bench="build/bench/Bench Bundle.app/Contents/MacOS"

work="${1:-$(mktemp -d "${TMPDIR:-/tmp}/folder-backup-bench.XXXXXX")}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# make_tree DIR FOLDERS FILES NAME_BYTES: FOLDERS folders (1: DIR itself) of FILES empty files
# each, named file-000001 ... and padded with "n" to NAME_BYTES bytes.
make_tree() {
    local dir="$1" folders="$2" files="$3" pad=""
    [ "$4" -gt 11 ] && pad=$(printf "%$(($4 - 11))s" "" | tr ' ' n)
    for ((f = 0; f < folders; f++)); do
        local into="$dir"
        [ "$folders" -gt 1 ] && into="$dir/folder-$f"
        mkdir -p "$into"
        (cd "$into" && seq -f "file-%06g$pad" 1 "$files" | xargs touch)
    done
}

echo "== source-size walk vs du -sb: 200,000 files in 10,000 folders, warm cache"
"$bench/bench_walk" make "$work/tree" 10000 20
"$bench/bench_walk" run "$work/tree" 7
echo
echo "== the walk's estimate against the image made of the same tree"
"$bench/bench_estimate" "$work/tree" "$work"
rm -rf "$work/tree"
"$bench/bench_walk" make "$work/tiny" 1000 100 1 # 100,000 files of one byte
"$bench/bench_estimate" "$work/tiny" "$work"
rm -rf "$work/tiny"

echo
echo "== the walk over 20,000 files with extended attributes of 0 to 3,000 bytes, and its estimate"
"$bench/bench_walk" make "$work/attributes" 1000 20 0-4095 3000
"$bench/bench_walk" run "$work/attributes" 7
"$bench/bench_estimate" "$work/attributes" "$work"
rm -rf "$work/attributes"

echo
echo "== images of the same tree: the stand-in vs xorriso and genisoimage (median of 3, 2 GiB: 5)"
"$bench/bench_image" header
# xorriso only where a folder holds few enough entries: its time grows with their square.
while read -r folders files name_bytes tools; do
    tree="$work/$folders x $files files, $name_bytes-byte names"
    make_tree "$tree" "$folders" "$files" "$name_bytes"
    read -ra tool_list <<<"$tools"
    "$bench/bench_image" "$tree" "$work" 3 "${tool_list[@]}" </dev/null
    rm -rf "$tree"
done <<'EOF'
1 25000 11 hdiutil xorriso genisoimage
1 50000 11 hdiutil genisoimage
1 100000 11 hdiutil genisoimage
10 10000 11 hdiutil genisoimage
10 2000 225 hdiutil xorriso genisoimage
EOF

echo
echo "== many small files: the stand-in vs tar (median of 3)"
"$bench/bench_image" header
# Two levels of folders, as bench_walk makes them: 10,000 folders of 20 files of 1 to 8 KiB, then of
# 100 files of one byte each.
tree="$work/200,000 files of 1-8 KiB"
"$bench/bench_walk" make "$tree" 10000 20 1024-8192
"$bench/bench_image" "$tree" "$work" 3 hdiutil tar </dev/null
rm -rf "$tree"
tree="$work/1,000,000 files of 1 byte"
"$bench/bench_walk" make "$tree" 10000 100 1
"$bench/bench_image" "$tree" "$work" 3 hdiutil tar </dev/null
rm -rf "$tree"

src="$work/2 GiB in 1028 files"
mkdir -p "$src/small" "$src/big"
# 1 GiB in 1,024 files of 1 MiB and 1 GiB in 4 files of 256 MiB, all random bytes.
head -c $((1 << 30)) /dev/urandom | split -b $((1 << 20)) -a 4 - "$src/small/part-"
head -c $((1 << 30)) /dev/urandom | split -b $((1 << 28)) -a 1 - "$src/big/part-"
"$bench/bench_image" "$src" "$work" 5 hdiutil xorriso genisoimage
echo
echo "== the walk's estimate against the image of the 2 GiB source"
"$bench/bench_estimate" "$src" "$work"
