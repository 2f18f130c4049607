#!/usr/bin/env bash
# Builds the benchmark trees in a temporary folder, runs the benchmarks and prints the figures.
#   bench/run.sh [WORKFOLDER]    (default: a new folder under ${TMPDIR:-/tmp}; needs about 5 GiB)
set -euo pipefail
cd "$(dirname "$0")/.."
./setup-deps.sh genisoimage # the yardstick for images of many entries
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_walk bench_image bench_estimate >/dev/null
bench="build/bench/Bench Bundle.app/Contents/MacOS"
stand_in="$PWD/build/bench/Bench Bundle.app/Contents/Resources/hdiutil"

work="${1:-$(mktemp -d "${TMPDIR:-/tmp}/folder-backup-bench.XXXXXX")}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

echo "== source-size walk vs du -sb: 200,000 files in 10,000 folders, warm cache"
"$bench/bench_walk" make "$work/tree" 10000 20
"$bench/bench_walk" run "$work/tree" 7
echo
echo "== the walk's estimate against the image made of the same tree"
"$bench/bench_estimate" "$work/tree" "$work"
rm -rf "$work/tree"
"$bench/bench_walk" make "$work/tiny" 1000 100 1   # 100,000 files of one byte
"$bench/bench_estimate" "$work/tiny" "$work"
rm -rf "$work/tiny"

echo
echo "== images of many empty files: the stand-in vs genisoimage, same tree"
bench/many_entries.sh "$stand_in" "$work" 3

echo
echo "== image creation: through the program vs xorriso alone, 2 GiB source"
src="$work/Source"
mkdir -p "$src/small" "$src/big"
# 1 GiB in 1,024 files of 1 MiB and 1 GiB in 4 files of 256 MiB, all random bytes.
head -c $((1 << 30)) /dev/urandom | split -b $((1 << 20)) -a 4 - "$src/small/part-"
head -c $((1 << 30)) /dev/urandom | split -b $((1 << 28)) -a 1 - "$src/big/part-"
du -sb "$src"
"$bench/bench_image" "$src" "$work" 5
"$bench/bench_estimate" "$src" "$work"
