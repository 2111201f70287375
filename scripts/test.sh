#!/usr/bin/env bash
# The test command: installs what is missing, builds with warnings as errors and runs every
# test; cross-builds the Windows programs, runs them under Wine and tries their installer and
# archive (scripts/windows.sh); then again under AddressSanitizer + UBSan, and the engine, links,
# sequences and bootflash under ThreadSanitizer, each in its own build folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
cd "$root"
j="$(build_jobs)"
# Most tests wait on real time (pseudo-terminals, the board's pace), so one more runs at once
# than there are cores.
tj=$((j + 1))

step() { printf '\n=== %s ===\n' "$*"; }

step "build (RelWithDebInfo, warnings as errors)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATERS_WERROR=ON >/dev/null
cmake --build build -j "$j"
step "tests"
ctest --test-dir build -j "$tj" --output-on-failure

step "package: install layout, .deb contents and dependencies, desktop entries"
HOST_BUILD="$root/build" "$root/scripts/package.sh"

step "Windows: programs cross-built and run under Wine, installer and archive"
HOST_BUILD="$root/build" "$root/scripts/windows.sh"

step "AddressSanitizer + UBSan"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DUPDATERS_SANITIZE=address,undefined -DUPDATERS_BENCH=OFF >/dev/null
cmake --build build-asan -j "$j"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j "$tj" --output-on-failure

step "ThreadSanitizer (engine, links, sequences, bootflash)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DUPDATERS_SANITIZE=thread -DUPDATERS_GUI=OFF -DUPDATERS_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$j"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan -j "$tj" --output-on-failure

step "fuzzing (libFuzzer, about a minute a target)" && "$root/scripts/fuzz.sh"

step "all tests passed"
