#!/usr/bin/env bash
# Regenerates the application icon PNGs (freedesktop hicolor layout) from the SVG sources
# in resources/icons. A drawing made for one size, such as NAME-16.svg, is used
# for that size in place of NAME.svg. Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
icons="$repo_root/resources/icons"
names=(corvane-panel-bootloader lumaris-bootloader firmware-station)
sizes=(16 32 48 64 128 256)

command -v rsvg-convert >/dev/null 2>&1 || {
    echo "render_icons.sh: rsvg-convert not found (install librsvg2-bin)" >&2
    exit 1
}

for name in "${names[@]}"; do
    for size in "${sizes[@]}"; do
        src="$icons/$name-$size.svg"
        [[ -f "$src" ]] || src="$icons/$name.svg"
        out_dir="$icons/hicolor/${size}x${size}/apps"
        mkdir -p "$out_dir"
        rsvg-convert --width="$size" --height="$size" --format=png \
            --output="$out_dir/$name.png" "$src"
        echo "$out_dir/$name.png  <-  $(basename "$src")"
    done
done
