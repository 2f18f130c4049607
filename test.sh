#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a plain build and once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
./setup-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# Warnings fail the tests' builds; run.sh's does not ask for that, so a newer compiler's new
# warning never stops a user's build.
warnings_fail=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON
# After set-up, a build needs no network. Where this runs as root (as in CI, each time in a fresh
# clone), both builds run without one, which shows it.
offline=()
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    offline=(unshare -n)
fi

"${offline[@]}" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$warnings_fail" >/dev/null
"${offline[@]}" cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"

"${offline[@]}" cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFB_SANITIZE=ON "$warnings_fail" >/dev/null
"${offline[@]}" cmake --build build-sanitize
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
