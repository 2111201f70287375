#!/usr/bin/env bash
# The performance figures: builds the benchmarks in build-perf/ (installing what is missing,
# srecord for the side-by-side), runs them, prints the figures and writes docs/performance.md.
#
#   scripts/perf.sh               about 5 minutes; the 1 MiB serial cases run on the virtual
#                                 clock only (on the real clock they take minutes each)
#   scripts/perf.sh --full        about 14 minutes; every case on the real clock as well
#   scripts/perf.sh --wait-idle   first waits (up to 10 minutes) for the load average to drop
#                                 below half the cores, as the figures are real time
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"

full=0
wait_idle=0
for arg in "$@"; do
    case "$arg" in
        --full) full=1 ;;
        --wait-idle) wait_idle=1 ;;
        -h|--help) sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option: $arg (see --help)" >&2; exit 2 ;;
    esac
done

started=$SECONDS
ensure_packages "${BUILD_PACKAGES[@]}" srecord python3 time

build="$root/build-perf"
echo "=== build ($build, RelWithDebInfo) ==="
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATERS_GUI=OFF \
    -DUPDATERS_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(build_jobs)" --target engine_bench image_bench update_bench bootflash

load() { cut -d' ' -f1-3 /proc/loadavg; }
if [ "$wait_idle" = 1 ]; then
    limit="$(awk -v n="$(nproc)" 'BEGIN { print n / 2 }')"
    for _ in $(seq 40); do
        awk -v l="$(cut -d' ' -f1 /proc/loadavg)" -v m="$limit" 'BEGIN { exit !(l < m) }' && break
        echo "load average $(load): waiting for it to drop below $limit"
        sleep 15
    done
fi

out="$(mktemp -d "${TMPDIR:-/tmp}/perf.XXXXXX")"
trap 'rm -rf "$out"' EXIT
load_before="$(load)"
measured=$SECONDS
json() { echo "--benchmark_out=$out/$1.json --benchmark_out_format=json"; }

echo "=== engine throughput ==="
# shellcheck disable=SC2046
"$build/bench/engine_bench" --benchmark_filter='BM_Crc16|BM_DecodeChunk' $(json engine)
echo "=== Open + LoadImage of 5 MiB, and bootflash info, side by side with srec_cat ==="
# shellcheck disable=SC2046
"$build/bench/image_bench" --srec-cat "$(command -v srec_cat)" --bootflash "$build/cli/bootflash" \
    $(json image)
echo "=== whole updates over paced links, the worker's processor use ==="
update_args=()
[ "$full" = 1 ] && update_args+=(--full)
# shellcheck disable=SC2046
"$build/bench/update_bench" "${update_args[@]}" $(json update)
load_after="$(load)"

command="scripts/perf.sh${*:+ $*}"
python3 "$root/scripts/perf_report.py" \
    --engine "$out/engine.json" --image "$out/image.json" --update "$out/update.json" \
    --command "$command" --full "$full" \
    --seconds "$((SECONDS - started))" --measured-seconds "$((SECONDS - measured))" \
    --load-before "$load_before" --load-after "$load_after" \
    --cpu "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')" \
    --cores "$(nproc)" --memory "$(free -h | awk '/^Mem:/ { print $2 }')" \
    --kernel "$(uname -r)" --compiler "$(g++ -dumpfullversion)" \
    --srec-version "$(srec_cat -version | head -n1)" \
    --out "$root/docs/performance.md"
