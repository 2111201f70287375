#!/usr/bin/env bash
# Renders the windows offscreen to docs/images/ (start, board chosen, after a completed update
# against the simulated board) for the README, and the Windows window after a completed update
# under Wine (scripts/windows.sh, skipped where there is no wine64).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
mkdir -p "$root/docs/images"
QT_QPA_PLATFORM=offscreen "$root/build/tools/screenshots/screenshots" "$root/docs/images"
WINDOWS_SCREENSHOT="$root/docs/images/serial-complete-windows.png" HOST_BUILD="$root/build" \
    "$root/scripts/windows.sh"
