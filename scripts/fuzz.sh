#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan in build-fuzz/ and runs
# each over a copy of its seed corpus for FUZZ_SECONDS (default 60) seconds. Fails on any crash,
# leak, timeout or sanitizer report. Everything a run makes (grown corpus, crash inputs, logs)
# stays under build-fuzz/run/TARGET/; the repository's corpus is never written.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
ensure_packages cmake make "${FUZZ_PACKAGES[@]}"
cd "$root"

seconds="${FUZZ_SECONDS:-60}"
out="$root/build-fuzz"
targets=(decode_chunk hex_source boardsim_request)

cmake -S . -B "$out" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DUPDATERS_SANITIZE=address,undefined -DUPDATERS_FUZZ=ON -DUPDATERS_GUI=OFF \
    -DUPDATERS_HID=OFF -DUPDATERS_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out" -j "$(build_jobs)" --target "${targets[@]/%/_fuzz}"

failed=()
for target in "${targets[@]}"; do
    run="$out/run/$target"
    rm -rf "$run"
    mkdir -p "$run/corpus" "$run/artifacts"
    cp "$root/fuzz/corpus/$target/"* "$run/corpus/"
    echo "--- $target: ${seconds}s"
    # The slowest inputs (a few full-flash CRCs on the instrumented board) take seconds; 20 s
    # only ever means a hang or a runaway loop.
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$out/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$run/artifacts/" -print_final_stats=1 "$run/corpus" >"$run/log" 2>&1; then
        grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$run/log" | tr '\n' ' '
        echo
    else
        tail -n 40 "$run/log"
        echo "FAILED: $target; inputs in $run/artifacts/, full log in $run/log"
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing found faults in: ${failed[*]}"
    exit 1
fi
echo "fuzzing: no faults in ${targets[*]}"
