#!/usr/bin/env bash
# Renders the windows offscreen to docs/images/ (start, board chosen, after a completed update
# against the simulated board; FirmwareStation on a fixture of five boards) for the README, and the
# Windows windows under Wine (both main windows after a completed update, and the notes dialog;
# scripts/windows.sh, skipped where there is no wine64).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
mkdir -p "$root/docs/images"
QT_QPA_PLATFORM=offscreen "$root/build/tools/screenshots/screenshots" "$root/docs/images"
WINDOWS_SCREENSHOTS="$root/docs/images" HOST_BUILD="$root/build" "$root/scripts/windows.sh"
