#!/usr/bin/env bash
# The performance figures: builds the benchmarks in build-perf/ (installing what is missing,
# srecord for the side-by-side), runs them, prints the figures and writes docs/performance.md.
#
#   scripts/perf.sh               about 5 minutes; the 1 MiB serial cases run on the virtual
#                                 clock only (on the real clock they take minutes each)
#   scripts/perf.sh --full        about 14 minutes; every case on the real clock as well
#   scripts/perf.sh --wait-idle   first waits (up to 10 minutes) for the load average to drop
#                                 below half the cores, as the figures are real time
#   scripts/perf.sh --scale       about 2 minutes; only the several-boards section (with the
#                                 station's), put in place in the existing docs/performance.md
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"

full=0
wait_idle=0
scale_only=0
for arg in "$@"; do
    case "$arg" in
        --full) full=1 ;;
        --wait-idle) wait_idle=1 ;;
        --scale) scale_only=1 ;;
        -h|--help) sed -n '2,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option: $arg (see --help)" >&2; exit 2 ;;
    esac
done

started=$SECONDS
ensure_packages "${BUILD_PACKAGES[@]}" srecord python3 time

build="$root/build-perf"
echo "=== build ($build, RelWithDebInfo) ==="
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATERS_GUI=OFF \
    -DUPDATERS_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(build_jobs)" --target engine_bench image_bench update_bench \
    scale_bench station_bench bootflash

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

# Several boards through one bootflash run: its section of docs/performance.md, replaced in
# place (or added at the end).
scale_section() {
    local before after
    before="$(load)"
    echo "=== several boards at once (1, 4, 8, 16 boards) ==="
    "$build/bench/scale_bench" --bootflash "$build/cli/bootflash" >"$out/scale.md"
    echo "=== the station (16 boards arriving together, 30 s idle) ==="
    "$build/bench/station_bench" --bootflash "$build/cli/bootflash" >"$out/station.md"
    after="$(load)"
    {
        echo "## Several boards at once"
        echo
        echo "\`scripts/perf.sh\` (or \`scripts/perf.sh --scale\` for this section alone) runs"
        echo "\`scale_bench\`: one \`bootflash serial\` run updates 1, 4, 8 and 16 \`boardsim\` boards on"
        echo "pseudo-terminals, each paced at 115200 baud, with a 64 KiB image (4096 records of 16"
        echo "bytes). A board's efficiency is its wire's use during its Program pass: the bytes that"
        echo "crossed either way between its first and its last Program request, at 10 bits a byte,"
        echo "over the time between them on the board's own clock. Wall time is the whole run, the"
        echo "sequences' fixed pauses included; processor time is bootflash's (user and system)."
        echo
        cat "$out/scale.md"
        echo
        echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores; load average $before before,"
        echo "$after after (the figures are real time, and the machine may be shared)."
        echo
        echo "What limits the processor time: each board's worker wakes some 500 times a second"
        echo "whether bytes come or not (a read that waits at most 3 ms, then a 1 ms pause, on every"
        echo "pass), and on a virtual machine each wake costs tens of microseconds. The boards"
        echo "themselves keep to the wire, as the efficiencies show; a worker that slept until its"
        echo "port had bytes or its resend fell due would bring the figure under the goal."
        echo
        echo "### The station"
        echo
        echo "\`station_bench\`: 16 boards plugged in together are programmed by one \`bootflash station"
        echo "serial\` run (\`--count 16\`), as above; then a station watching 16 patterns under /dev,"
        echo "with no board, for 30 s: its processor time over that wall time."
        echo
        cat "$out/station.md"
    } >"$out/scale-section.md"
    python3 - "$root/docs/performance.md" "$out/scale-section.md" <<'PY'
import re, sys
doc_path, section_path = sys.argv[1], sys.argv[2]
doc = open(doc_path).read()
section = open(section_path).read().rstrip() + "\n"
pattern = re.compile(r"^## Several boards at once\n.*?(?=^## |\Z)", re.S | re.M)
if pattern.search(doc):
    doc = pattern.sub(lambda m: section + "\n", doc, count=1).rstrip() + "\n"
else:
    doc = doc.rstrip() + "\n\n" + section
open(doc_path, "w").write(doc)
PY
}
if [ "$scale_only" = 1 ]; then
    scale_section
    echo "docs/performance.md: the several-boards section is in place"
    exit 0
fi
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
scale_section
