#!/usr/bin/env bash
# Windows: cross-builds bootflash.exe, CorvanePanelBootloader.exe, LumarisBootloader.exe and the
# test programs with mingw-w64 into build-win64/ and runs them under Wine: bootflash `info` against
# the Linux build's figures, whole updates against the simulated board (the Linux boardsim program)
# on a pseudo-terminal that the Wine prefix maps to COM5, bootflash `station` taking that board by a
# glob, the station's listers (device keys, units, slots, usb: patterns), bootflash `hid` with no
# device present, the HID link's test program (whole updates through a
# fake of its Win32 calls), and both windows driven by their test programs on a virtual display: the
# serial window against boards with the faults each test needs, the HID window against boards served
# through the fake and against Wine's own HID library with no device. Also: each program imports
# only known DLLs (scripts/windows_imports.sh); the serial link's test program against the board on
# COM5 (the settings and the input a previous program left); and a hid.dll planted beside
# bootflash.exe and the HID window's test program is never loaded. Skipped, with a message, where
# Debian offers no wine64. HOST_BUILD names the Linux build folder whose bootflash,
# boardsim and samplehex it uses (default build/, which scripts/test.sh builds).
# FirmwareStation.exe's window against boards arriving on COM5 to COM8 (two good, one silent or
# slow, one with a wrong CRC): runs, rows, records, questions, keyboard and files, closing, the
# layout at 96 DPI and at 144 DPI on a 1024x768 display.
# WINDOWS_SCREENSHOTS=DIR also saves the windows there as PNG: both main windows after a whole
# update, the notes dialog, and the station window on a fixture of four sockets. Then scripts/windows_package.sh builds the installer and the
# archive and tries them under Wine.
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
# Wine reads the command line in the locale's character set: UTF-8 passes any file name.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
run="$work/run"
board_pid=""
station_pids=()
xvfb_pids=()
# Starts a virtual display of SIZE (WIDTHxHEIGHT); its name in started_display.
start_display() {
    local size="$1" file="$work/display-$1"
    Xvfb -displayfd 5 -screen 0 "${size}x24" -nolisten tcp 5> "$file" 2> "$file.log" &
    xvfb_pids+=($!)
    for _ in $(seq 100); do
        [ -s "$file" ] && break
        sleep 0.1
    done
    if [ ! -s "$file" ]; then
        echo "windows: FAILED: Xvfb ($size) did not start: $(cat "$file.log")" >&2
        exit 1
    fi
    started_display=":$(head -n 1 "$file")"
}
# Ends each process given and waits for it.
stop_pids() {
    local pid
    for pid in "$@"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
stop_board() {
    if [ -n "$board_pid" ]; then
        stop_pids "$board_pid"
        board_pid=""
    fi
}
stop_station_boards() {
    stop_pids "${station_pids[@]}"
    station_pids=()
}
# The server and Wine's own processes end with it; it is found through the prefix, so this
# runs before the prefix goes.
cleanup() {
    stop_board
    stop_station_boards
    stop_pids "${xvfb_pids[@]}"
    xvfb_pids=()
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

echo "Imports: known DLLs only"
if "$root/scripts/windows_imports.sh" "$exe" "$win/hid_updater/win32/LumarisBootloader.exe" \
    "$win/serial_updater/win32/CorvanePanelBootloader.exe" \
    "$win/station_window/win32/FirmwareStation.exe"; then
    pass "the four programs import only known DLLs"
else
    fail "the four programs import only known DLLs"
fi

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
# The station window's fixture: a board on each, started when its tests run.
for com in COM6 COM7 COM8; do
    "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$com" /t REG_SZ /d "$run/${com,,}" /f >> "$work/wineserver.log" 2>&1
done
# No window manager on the virtual display: Wine draws the windows' frames and captions itself.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >> "$work/wineserver.log" 2>&1
# Wine's own fonts (fonts-wine) in the prefix's font folder, where this Wine looks for them: the
# captions' Tahoma and the title bars' buttons (Marlett), which otherwise show as stray glyphs.
wine_fonts=/usr/share/wine/fonts
if [ -d "$wine_fonts" ]; then
    ln -sf "$wine_fonts"/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
fi
# The windows' face, Segoe UI, is not among Debian's fonts, and Wine's stand-in wraps the panel's
# STEP 3 onto a line its box does not show. A dialog's units scale with its face's average
# width, so only how a face wraps matters: Liberation Sans Narrow wraps every step as the
# template was laid out for Segoe UI, and the rectangles stay what the layout test checks.
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "Segoe UI" \
    /t REG_SZ /d "Liberation Sans Narrow" /f >> "$work/wineserver.log" 2>&1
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
# A folder and a name outside the ANSI code page (Cyrillic, Japanese).
mkdir -p "$run/Прошивка"
cp "$run/lf-48k.hex" "$run/Прошивка/ファーム.hex"
wine_run unicode info "$(winpath "$run/Прошивка/ファーム.hex")"
expect_run "info on a file named outside the ANSI code page" unicode 0 "$(cat "$run/lf-48k.linux")" ""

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

# The station: a glob without regard to case that takes COM5 and leaves COM12 (the same board,
# under a name no pattern matches); one board, --count 1, its record line with slot and class.
start_board "$run/flash-station.bin"
rm -f "$run/station.jsonl"
wine_run station station serial --board 1 --port 'com[4-6]' --count 1 --json \
    --record "$(winpath "$run/station.jsonl")" "$(winpath "$run/image.hex")"
stop_board
if [ "$rc" -eq 0 ] &&
    grep -q '"type":"result","slot":"[^"]*","port":"COM5","serialNumber":[^,]*,"class":"passed"' "$run/station.out" &&
    ! grep -q 'COM12' "$run/station.out" && [ "$(wc -l < "$run/station.jsonl")" -eq 1 ] &&
    grep -q '"port":"COM5","slot":"[^"]*",.*"result":"verified","class":"passed"' "$run/station.jsonl" &&
    cmp -s -i "$offset:0" -n "$size" "$run/flash-station.bin" "$run/image.bin"; then
    pass "station: COM5 taken by a glob, updated once and recorded; COM12 never opened"
else
    fail "station: COM5 taken by a glob, updated once and recorded; COM12 never opened" "exit $rc" \
        "stdout: $(lines "$run/station.out" | tail -n 5 | tr '\n' '|')" "stderr: $(lines "$run/station.err" | tr '\n' '|')"
fi

# Wine does not hold a serial device exclusively, so the cause for a port in use cannot be
# tried here; a port that does not exist can.
wine_run nosuch serial --port COM9 --board 1 "$(winpath "$run/image.hex")"
expect_run "a port that does not exist: its cause, exit 3" nosuch 3 \
    "The port COM9 does not exist (no such device)." \
    "error: Cannot open the COM port! Verify COM port selection." last

# One port in the spellings that open it (device prefix, case, surrounding spaces) is one board.
for spelling in '\\.\COM5' 'com5' ' COM5 ' '\\.\com5 '; do
    wine_run twice serial --port COM5 --port "$spelling" --board 1 "$(winpath "$run/image.hex")"
    if [ "$rc" -eq 2 ] && [ "$(head -n 1 "$run/twice.err" | tr -d '\r')" = "bootflash: $spelling is given twice" ]; then
        pass "COM5 and \"$spelling\": one port, refused as given twice (2)"
    else
        fail "COM5 and \"$spelling\": one port, refused as given twice" "exit $rc" "$(lines "$run/twice.err" | head -n 1)"
    fi
done
# A record that is no regular file (the NUL device) is refused before the board is touched.
wine_run nulrecord serial --port COM5 --board 1 --record NUL "$(winpath "$run/image.hex")"
expect_run "a record on the NUL device: refused, exit 2" nulrecord 2 "" \
    "error: cannot open the record NUL: not a regular file"
rc=0
timeout 120 "$wine" "$win/tests/win32/sha256_win_tests.exe" > "$run/sha256.out" 2>&1 || rc=$?
out="$(lines "$run/sha256.out")"
if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \] [1-9]' <<< "$out"; then
    pass "SHA-256 from the system's CNG: the standard's test vectors"
else
    fail "SHA-256 from the system's CNG" "exit $rc" "$(grep -E 'Failure|Expected|Which is|FAILED' <<< "$out" | head -20)"
fi

start_board "$run/flash-link.bin"
rc=0
timeout 300 "$wine" "$win/tests/win32/serial_link_win_tests.exe" > "$run/serial-link.out" 2>&1 || rc=$?
stop_board
out="$(lines "$run/serial-link.out")"
if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \] [1-9]' <<< "$out"; then
    pass "serial link: $(grep -c '^\[       OK \]' <<< "$out") tests (settings and input a previous program left)"
else
    fail "serial link tests" "exit $rc" "$(grep -E 'Failure|Expected|Which is|Actual|FAILED|Value of' <<< "$out" | head -40)"
fi

# The station's listers: device keys, units and slots of COM ports (a device list the test gives)
# and of HID bootloaders (the fake of the HID calls); usb: patterns; the prefix's own ports, of
# which FirmwareStation's default patterns take none.
rc=0
timeout 300 "$wine" "$win/tests/win32/board_lister_win_tests.exe" > "$run/board-lister.out" 2>&1 || rc=$?
out="$(lines "$run/board-lister.out")"
if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \] [1-9]' <<< "$out"; then
    pass "station listers: $(grep -c '^\[       OK \]' <<< "$out") tests (device keys, USB serial numbers and locations of COM ports and HID boards, usb:COM*)"
else
    fail "station lister tests" "exit $rc" "$(grep -E 'Failure|Expected|Which is|Actual|FAILED|Value of' <<< "$out" | head -40)"
fi

echo "bootflash.exe hid and devices: the system's HID library, with no bootloader present"
wine_run devices devices
expect_run "devices: none present, said on stderr, exit 0" devices 0 "" "No bootloader found."
wine_run hid hid --board 1 "$(winpath "$run/image.hex")"
expect_run "hid with no device: Device not found, exit 3" hid 3 "Update started" "error: Device not found"
# A hid.dll beside the program, as in a download folder: it leaves a marker when loaded. The
# program must reach the system's library instead (Wine's trace of the loads shows where from).
planted="$run/planted"
mkdir -p "$planted"
cp "$exe" "$win/tests/win32/hid.dll" "$planted/"
rc=0
WINEDEBUG=+loaddll timeout 300 "$wine" "$planted/bootflash.exe" devices \
    > "$run/planted.out" 2> "$run/planted.err" || rc=$?
process="$(sed -n 's/^\([0-9a-f]*\):trace:loaddll:.*Loaded L".*\\\\bootflash\.exe".*/\1/p' "$run/planted.err" | head -n 1)"
if [ "$rc" -eq 0 ] && [ ! -e "$planted/hid.dll.loaded" ] && [ -n "$process" ] &&
    grep -qiF "$process:trace:loaddll:build_module Loaded L\"C:\\\\windows\\\\system32\\\\hid.dll\"" "$run/planted.err"; then
    pass "devices with a hid.dll beside bootflash.exe: the system's hid.dll, the planted one never loaded"
else
    fail "devices with a hid.dll beside bootflash.exe" "exit $rc" \
        "marker: $(ls "$planted"/*.loaded 2>/dev/null || echo none)" \
        "loads: $(grep -i 'hid\.dll' "$run/planted.err" | tr '\n' '|')"
fi

echo "The Windows HID link and bootflash hid against simulated boards (a fake of the Win32 calls)"
hid_tests="$win/tests/win32/hid_link_win_tests.exe"
rc=0
timeout 600 "$wine" "$hid_tests" > "$run/hid-link.out" 2>&1 || rc=$?
out="$(lines "$run/hid-link.out")"
if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \] [1-9]' <<< "$out"; then
    pass "HID link: $(grep -c '^\[       OK \]' <<< "$out") tests (whole updates of both boards, first match, unopenable, silent, cancelled reads, a board that takes no reports, Ctrl-C)"
else
    fail "HID link tests" "exit $rc" "$(grep -E 'Failure|Expected|Which is|Actual|FAILED|Value of' <<< "$out" | head -40)"
fi

echo "CorvanePanelBootloader.exe: its window driven by control id on a virtual display"
start_display 1280x1024
display="$started_display"
# Wine's desktop process, started with the server when there was no display, would hold the
# windows off the screen: a new server, and the next program starts the desktop on the display.
"$wineserver" -k
"$wineserver" -w
"$wineserver" -p 2>> "$work/wineserver.log"
tests_exe="$win/tests/win32/serial_window_win_tests.exe"
[ -f "$win/serial_updater/win32/CorvanePanelBootloader.exe" ] || fail "CorvanePanelBootloader.exe is built"
# Each board on COM5 serves the tests that need its faults: NAME|TESTS|BOARDSIM OPTIONS.
window_cases=(
    "whole|SerialWindow.*:WinSequenceHost.*|"
    "silent|SerialWindowFailure.SilentBoard*:SerialWindowFailure.PortThatDoesNotExist:SerialWindowClosing.WhileConnecting*|--silent"
    "wrong-crc|SerialWindowFailure.WrongCrc|--wrong-crc --baud 0"
    "stalled|SerialWindowFailure.StalledBoard|--erase-delay 20000"
    "erasing|SerialWindowClosing.WhileErasing|--erase-delay 1500"
    "programming|SerialWindowClosing.WhileProgramming|"
    "verifying|SerialWindowClosing.WhileVerifying|--ignore 4"
)
for case in "${window_cases[@]}"; do
    IFS='|' read -r name filter options <<< "$case"
    read -r -a board_args <<< "$options"
    start_board "$run/flash-$name.bin" "${board_args[@]}"
    shot=()
    if [ "$name" = whole ] && [ -n "${WINDOWS_SCREENSHOTS:-}" ]; then
        shot=(WINDOW_SCREENSHOT="$(winpath "$run/serial-complete-windows.bmp")")
    fi
    rc=0
    env DISPLAY="$display" WINDOW_TEST_DIR="$(winpath "$run")" "${shot[@]}" \
        timeout 600 "$wine" "$tests_exe" --gtest_filter="$filter" > "$run/window-$name.out" 2>&1 || rc=$?
    stop_board
    out="$(lines "$run/window-$name.out")"
    if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \] [1-9]' <<< "$out"; then
        pass "window, $name board: $(grep -c '^\[       OK \]' <<< "$out") tests ($filter)"
    else
        fail "window, $name board ($filter)" "exit $rc" "$(grep -E 'Failure|Expected|Which is|Actual|FAILED|Value of' <<< "$out" | head -40)"
    fi
done
if [ -f "$run/window-image.bin" ] &&
    cmp -s -n "$(stat -c %s "$run/window-image.bin")" "$run/flash-whole.bin" "$run/window-image.bin"; then
    pass "window's whole update: the board's flash holds the image"
else
    fail "window's whole update: the board's flash holds the image"
fi
echo "LumarisBootloader.exe: its windows driven by control id on the virtual display"
[ -f "$win/hid_updater/win32/LumarisBootloader.exe" ] || fail "LumarisBootloader.exe is built"
shot=()
if [ -n "${WINDOWS_SCREENSHOTS:-}" ]; then
    shot=(WINDOW_SCREENSHOT="$(winpath "$run/hid-complete-windows.bmp")"
        NOTES_SCREENSHOT="$(winpath "$run/hid-notes-windows.bmp")")
fi
rc=0
env DISPLAY="$display" "${shot[@]}" timeout 600 "$wine" "$win/tests/win32/hid_window_win_tests.exe" \
    > "$run/hid-window.out" 2>&1 || rc=$?
out="$(lines "$run/hid-window.out")"
if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \] [1-9]' <<< "$out"; then
    pass "HID window: $(grep -c '^\[       OK \]' <<< "$out") tests (layout, choices, notes, whole updates of both boards, failures, closing, a board that takes no reports, Device not found)"
else
    fail "HID window tests" "exit $rc" "$(grep -E 'Failure|Expected|Which is|Actual|FAILED|Value of' <<< "$out" | head -40)"
fi
# The window's Update with a hid.dll beside its program: the test finds the system's library
# (its two entry points, which the planted one lacks) and the marker never appears.
planted="$run/planted-window"
mkdir -p "$planted"
cp "$win/tests/win32/hid_window_win_tests.exe" "$win/tests/win32/hid.dll" "$planted/"
rc=0
env DISPLAY="$display" timeout 300 "$wine" "$planted/hid_window_win_tests.exe" \
    --gtest_filter='HidWindowNoDevice.*' > "$run/planted-window.out" 2>&1 || rc=$?
out="$(lines "$run/planted-window.out")"
if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \] 1 test' <<< "$out" && [ ! -e "$planted/hid.dll.loaded" ]; then
    pass "the window's Update with a hid.dll beside it: the system's hid.dll, the planted one never loaded"
else
    fail "the window's Update with a hid.dll beside it" "exit $rc" \
        "marker: $(ls "$planted"/*.loaded 2>/dev/null || echo none)" \
        "$(grep -E 'Failure|Expected|Which is|Actual|FAILED|Value of' <<< "$out" | head -20)"
fi

# --- FirmwareStation
echo "FirmwareStation.exe: its window driven by control id, boards arriving on COM5 to COM8"
[ -f "$win/station_window/win32/FirmwareStation.exe" ] || fail "FirmwareStation.exe is built"
# Fresh boards for each run: COM5 and COM6 good, COM7 silent (or, given options, a good board
# with them), COM8 with a wrong CRC.
start_station_boards() {
    local entry name link args
    stop_station_boards
    for entry in "com5|" "com6|" "com7|${1:---silent}" "com8|--wrong-crc --baud 0"; do
        name="${entry%%|*}"
        read -r -a args <<< "${entry#*|}"
        link="$run/$name"
        rm -f "$link" "$run/station-$name.out"
        "$boardsim" --quiet --link "$link" --flash-out "$run/flash-station-$name.bin" "${args[@]}" \
            > "$run/station-$name.out" 2> "$run/station-$name.err" &
        station_pids+=($!)
        for _ in $(seq 100); do
            [ -s "$run/station-$name.out" ] && [ -L "$link" ] && break
            sleep 0.05
        done
        [ -L "$link" ] || { echo "windows: FAILED: boardsim on $name did not start" >&2; exit 1; }
    done
}
station_tests="$win/tests/win32/station_window_win_tests.exe"
# A second display, the size of a small screen: at 144 DPI the window is larger than it.
start_display 1024x768
small_display="$started_display"
# NAME|TESTS|DPI|COM7'S BOARD|DISPLAY (default the 1280x1024 one)
station_cases=(
    "run|StationWindow.TwoBoardsArriveOneGoodOneSilent:StationWindow.RefusedFileCannotBeStarted:StationWindow.APassedRowKeepsItsEndUntilTheNextBoard:StationWindow.StopAndStartLeaveABoardLeftPluggedInAlone:StationWindow.ARecordLineLostIsLoudUntilAcknowledged:StationWindow.KeyboardTabsThroughTheSetupAndEnterStarts:StationWindow.SixteenSocketsInNaturalOrderAndTheNewestInView:StationWindow.AMissingRecordFolderIsMade:StationWindow.APatternMatchingNothingIsSaid:StationWindow.ABoardChangeQuestionsAForeignFile:StationWindow.AFileChangedOnDiskIsSaidAndCheckedAgain:StationWindow.LayoutWholeAtThisDpi|96|"
    "closing|StationWindow.ClosingWhileRunningAsksThenStops:StationWindow.ClosingWithNoBoardOnlyAsksToStopWatching:StationWindow.ABoardArrivingWhileStoppingIsNotTaken|96|--baud 115200"
)
if [ -n "${WINDOWS_SCREENSHOTS:-}" ]; then
    station_cases+=("screenshot|StationWindow.ScreenshotOfAFixture|96|")
fi
station_cases+=("layout-144|StationWindow.LayoutWholeAtThisDpi|144||$small_display")
for case in "${station_cases[@]}"; do
    IFS='|' read -r name filter dpi com7 on_display <<< "$case"
    on_display="${on_display:-$display}"
    if [ "$dpi" != 96 ]; then
        # The display's DPI, which Wine reads when its server starts.
        "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >> "$work/wineserver.log" 2>&1
        "$wineserver" -k
        "$wineserver" -w
        "$wineserver" -p 2>> "$work/wineserver.log"
    fi
    start_station_boards "$com7"
    shot=()
    if [ "$name" = screenshot ]; then
        shot=(WINDOW_SCREENSHOT="$(winpath "$run/station-windows.bmp")")
    fi
    # A test program that printed nothing at all never ran a test (seen once under Wine: exit 1
    # at once, no line): it is started once more, and says so. One that ran and failed fails.
    for attempt in 1 2; do
        rc=0
        env DISPLAY="$on_display" WINDOW_TEST_DIR="$(winpath "$run")" WINDOW_TEST_DPI="$dpi" "${shot[@]}" \
            timeout 600 "$wine" "$station_tests" --gtest_filter="$filter" > "$run/station-$name.log" 2>&1 || rc=$?
        if [ -s "$run/station-$name.log" ] || [ "$attempt" -eq 2 ]; then
            break
        fi
        echo "  note  station window, $name: the test program printed nothing (exit $rc); started again"
    done
    stop_station_boards
    out="$(lines "$run/station-$name.log")"
    if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \] [1-9]' <<< "$out" && ! grep -q '^\[  SKIPPED \]' <<< "$out"; then
        pass "station window, $name at $dpi DPI: $(grep -c '^\[       OK \]' <<< "$out") tests ($filter)"
    else
        fail "station window, $name at $dpi DPI ($filter)" "exit $rc" "$(grep -E 'Failure|Expected|Which is|Actual|FAILED|Value of|cut|overlap|leaves' <<< "$out" | head -40)"
    fi
    if [ "$dpi" != 96 ]; then
        "$wine" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >> "$work/wineserver.log" 2>&1
        "$wineserver" -k
        "$wineserver" -w
        "$wineserver" -p 2>> "$work/wineserver.log"
    fi
done
# --- end FirmwareStation

if [ -n "${WINDOWS_SCREENSHOTS:-}" ]; then
    for shot in serial-complete-windows hid-complete-windows hid-notes-windows station-windows; do
        if [ -f "$run/$shot.bmp" ] && bmptopnm "$run/$shot.bmp" 2>/dev/null | pnmtopng > "$WINDOWS_SCREENSHOTS/$shot.png.part" 2>/dev/null; then
            mv "$WINDOWS_SCREENSHOTS/$shot.png.part" "$WINDOWS_SCREENSHOTS/$shot.png"
            echo "  saved $WINDOWS_SCREENSHOTS/$shot.png"
        else
            rm -f "$WINDOWS_SCREENSHOTS/$shot.png.part"
            fail "the screenshot $shot"
        fi
    done
fi

echo "windows: $passed passed, $failed failed ($((SECONDS - started)) s)"
if [ "$failed" -ne 0 ]; then
    echo "windows: FAILED: the Windows programs under Wine differ from what is expected; see $run" >&2
    exit 1
fi
cleanup
rm -rf "$work"

"$root/scripts/windows_package.sh"
