#!/usr/bin/env bash
# Renders the windows offscreen to docs/images/ (start, board chosen, after a completed update
# against the simulated board) for the README.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
mkdir -p "$root/docs/images"
QT_QPA_PLATFORM=offscreen "$root/build/tools/screenshots/screenshots" "$root/docs/images"
