#!/usr/bin/env bash
# Windows: cross-builds bootflash.exe with mingw-w64 into build-win64/ and runs it under Wine:
# `info` against the Linux build's figures, and whole updates against the simulated board (the
# Linux boardsim program) on a pseudo-terminal that the Wine prefix maps to COM5. Skipped, with
# a message, where Debian offers no wine64. HOST_BUILD names the Linux build folder whose
# bootflash, boardsim and samplehex it uses (default build/, which scripts/test.sh builds).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
cd "$root"
started=$SECONDS

if ! package_installable wine64; then
    echo "windows: skipped: wine64 has no install candidate on this system"
    exit 0
fi
ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
j="$(build_jobs)"

host="${HOST_BUILD:-$root/build}"
win="$root/build-win64"
if [ ! -f "$host/CMakeCache.txt" ]; then
    cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$host" -j "$j" --target bootflash boardsim_program samplehex
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$win" -j "$j"

bootflash="$host/cli/bootflash"
boardsim="$host/tools/boardsim/boardsim"
samplehex="$host/tools/samplehex/samplehex"
exe="$win/cli/bootflash.exe"
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
for tool in "$wine" "$wineserver"; do
    [ -x "$tool" ] || { echo "windows: FAILED: $tool not found after installing wine64" >&2; exit 1; }
done

# A throwaway prefix, made anew on every run; no display, no Wine messages, no offer to
# install Mono or Gecko.
work="$win/wine"
rm -rf "$work"
mkdir -p "$work/prefix" "$work/run"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
run="$work/run"
board_pid=""
stop_board() {
    if [ -n "$board_pid" ]; then
        kill -TERM "$board_pid" 2>/dev/null || true
        wait "$board_pid" 2>/dev/null || true
        board_pid=""
    fi
}
# The server and Wine's own processes end with it; it is found through the prefix, so this
# runs before the prefix goes.
cleanup() {
    stop_board
    if [ -d "$WINEPREFIX" ]; then
        "$wineserver" -k 2>/dev/null || true
        "$wineserver" -w 2>/dev/null || true
    fi
}
trap cleanup EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "  ok    $1"; }
fail() {
    failed=$((failed + 1))
    echo "  FAIL  $1" >&2
    shift
    for detail in "$@"; do printf '        %s\n' "$detail" >&2; done
}
# Wine's console writes CR LF; the lines are compared without the CR.
lines() { tr -d '\r' < "$1"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# Runs bootflash.exe with stdout and stderr to $run/NAME.out and .err; sets rc.
wine_run() {
    local name="$1"
    shift
    rc=0
    timeout 300 "$wine" "$exe" "$@" > "$run/$name.out" 2> "$run/$name.err" || rc=$?
}
# Checks the latest wine_run NAME: its exit code, its stdout (whole, or with "last" only the last
# line) and its stderr.
expect_run() {
    local label="$1" name="$2" want_rc="$3" want_out="$4" want_err="$5" which="${6:-whole}" out
    out="$(lines "$run/$name.out")"
    if [ "$which" = last ]; then
        out="$(tail -n 1 <<< "$out")"
    fi
    if [ "$rc" -eq "$want_rc" ] && [ "$out" = "$want_out" ] && [ "$(lines "$run/$name.err")" = "$want_err" ]; then
        pass "$label"
    else
        fail "$label" "exit $rc, expected $want_rc" "stdout: $(lines "$run/$name.out" | tr '\n' '|')" \
            "stderr: $(lines "$run/$name.err" | tr '\n' '|')"
    fi
}
# Starts boardsim on a pseudo-terminal reached through $run/com5 (COM5 in the prefix).
start_board() {
    local flash="$1"
    shift
    rm -f "$run/com5" "$run/board.out"
    "$boardsim" --quiet --link "$run/com5" --flash-out "$flash" "$@" > "$run/board.out" 2> "$run/board.err" &
    board_pid=$!
    for _ in $(seq 100); do
        [ -s "$run/board.out" ] && [ -L "$run/com5" ] && return 0
        sleep 0.05
    done
    echo "windows: FAILED: boardsim did not start: $(cat "$run/board.err")" >&2
    exit 1
}

echo "Wine prefix $WINEPREFIX"
# The server stays up for the whole run, so that each program starts in a fraction of a second;
# its diagnostics go to a log.
"$wineserver" -p 2>> "$work/wineserver.log"
"$wine" wineboot --init >> "$work/wineserver.log" 2>&1
# Wine's mount manager links dosdevices/comN to the path registered for COMn and publishes the
# DOS name the port list asks for. It reads the list at start, hence the restart.
for com in COM5 COM12; do
    "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$com" /t REG_SZ /d "$run/com5" /f >> "$work/wineserver.log" 2>&1
done
"$wineserver" -k
"$wineserver" -w
"$wineserver" -p 2>> "$work/wineserver.log"

echo "bootflash.exe info: the Linux build's figures"
samples=(
    "lf-48k|--size 49152"
    "crlf-48k|--size 49152 --crlf"
    "crlf-unaligned|--size 1001 --address 0x9D000102 --record 32 --crlf"
    "lf-300k-across-64k|--size 300000 --address 0x1D0F0000 --record 255"
)
for sample in "${samples[@]}"; do
    name="${sample%%|*}"
    read -r -a args <<< "${sample#*|}"
    "$samplehex" "${args[@]}" --out "$run/$name.hex"
    "$bootflash" info "$run/$name.hex" > "$run/$name.linux"
    wine_run "$name" info "$(winpath "$run/$name.hex")"
    expect_run "info $name" "$name" 0 "$(cat "$run/$name.linux")" ""
done
# A refused file (a wrong checksum after the end record): exit 2 and the Linux build's line.
cp "$run/lf-48k.hex" "$run/refused.hex"
printf ':0400000001020304F5\n' >> "$run/refused.hex"
"$bootflash" info "$run/refused.hex" > /dev/null 2> "$run/refused.linux" || true
wine_run refused info "$(winpath "$run/refused.hex")"
expect_run "info on a refused file" refused 2 "" "$(cat "$run/refused.linux")"

echo "bootflash.exe against the simulated board on COM5"
wine_run ports ports
ports="$(lines "$run/ports.out")"
if [ "$rc" -eq 0 ] && grep -qx COM5 <<< "$ports" && grep -qx COM12 <<< "$ports" &&
    [ "$(grep -x 'COM[0-9]*' <<< "$ports")" = "$ports" ] && LC_ALL=C sort -c <<< "$ports" 2>/dev/null; then
    pass "ports lists COM5 and COM12, sorted as text"
else
    fail "ports lists COM5 and COM12, sorted as text" "exit $rc" "got: $(tr '\n' ' ' <<< "$ports")"
fi

# The log as the window shows it, empty lines included.
success="$(printf '%s\n' '' 'Update started...' 'Connected' 'Flash erased' 'Programming...' \
    'Programming complete' 'Verification successful' 'Board reset' 'Disconnected' '' '=== UPGRADE COMPLETE ===')"
size=24576
address=0x1D004000
"$samplehex" --size "$size" --address "$address" --seed 7 --crlf --out "$run/image.hex" --bin-out "$run/image.bin"
start_board "$run/flash.bin"
wine_run update serial --port COM5 --board 1 "$(winpath "$run/image.hex")"
stop_board
expect_run "serial update: the success lines, exit 0" update 0 "$success" ""
# The board's flash model starts at 0x1D000000.
offset=$((address - 0x1D000000))
if [ "$(stat -c %s "$run/flash.bin" 2>/dev/null || echo 0)" -eq $((5 * 1024 * 1024)) ] &&
    cmp -s -i "$offset:0" -n "$size" "$run/flash.bin" "$run/image.bin"; then
    pass "serial update: the board's flash holds the image"
else
    fail "serial update: the board's flash holds the image" \
        "$(cmp -i "$offset:0" -n "$size" "$run/flash.bin" "$run/image.bin" 2>&1 || true)"
fi

start_board "$run/flash-silent.bin" --silent
wine_run silent serial --port COM5 --board 1 "$(winpath "$run/image.hex")"
stop_board
silent="$(printf '%s\n' '' 'Update started...' 'No Response from the device. Operation failed' \
    'Verify COM port selection' 'Disconnected')"
expect_run "silent board: the no-response lines, exit 4" silent 4 "$silent" \
    "error: No response from the device. Operation failed. Verify COM port selection."

# Wine does not hold a serial device exclusively, so the cause for a port in use cannot be
# tried here; a port that does not exist can.
wine_run nosuch serial --port COM9 --board 1 "$(winpath "$run/image.hex")"
expect_run "a port that does not exist: its cause, exit 3" nosuch 3 \
    "The port COM9 does not exist (no such device)." \
    "error: Cannot open the COM port! Verify COM port selection." last

wine_run hid hid --board 1 "$(winpath "$run/image.hex")"
expect_run "hid: not available in this build" hid 3 "" "error: bootflash hid is not available in this build"

echo "windows: $passed passed, $failed failed ($((SECONDS - started)) s)"
if [ "$failed" -ne 0 ]; then
    echo "windows: FAILED: bootflash.exe under Wine differs from what is expected; see $run" >&2
    exit 1
fi
cleanup
rm -rf "$work"
