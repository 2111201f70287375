#!/usr/bin/env bash
# The main job: builds the programs, starts the simulated board on a pseudo-terminal and
# updates it. With a display, the serial program's window opens: type the port name it
# prints into the COM Port box. Without one, bootflash runs the same update headless.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
bin="$root/build"
work="$(mktemp -d "${TMPDIR:-/tmp}/bootflash-demo.XXXXXX")"
trap 'kill "${board_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# A sample firmware image made here: 48 KiB of data, 16 bytes a record.
"$bin/tools/samplehex/samplehex" --size 49152 --out "$work/Panel_Interface_demo.hex"
echo "Sample HEX file: $work/Panel_Interface_demo.hex"
"$bin/cli/bootflash" info "$work/Panel_Interface_demo.hex"

"$bin/tools/boardsim/boardsim" --link "$work/ttySIM0" > "$work/board.out" 2> "$work/board.log" &
board_pid=$!
for _ in $(seq 50); do [ -s "$work/board.out" ] && break; sleep 0.1; done
port="$(head -n1 "$work/board.out")"
echo "Simulated board on $port (also $work/ttySIM0)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo
    echo "Opening CorvanePanelBootloader. Choose \"Panel Interface Board\", pick the sample HEX"
    echo "file with \"...\", type $port into the COM Port box and click Update."
    "$bin/serial_updater/CorvanePanelBootloader"
else
    echo
    echo "No display: running the same update headless with bootflash."
    echo "\$ bootflash serial --port $port --board 1 $work/Panel_Interface_demo.hex"
    "$bin/cli/bootflash" serial --port "$port" --board 1 "$work/Panel_Interface_demo.hex"
fi
