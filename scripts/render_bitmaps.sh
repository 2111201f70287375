#!/usr/bin/env bash
# Renders the Windows program's resources: the figures as uncompressed 24-bit bitmaps at the
# sizes the window was drawn for, from our SVGs, and the icon group (16 to 256 pixels, 32 bits)
# from the icon PNGs. The Windows build runs it for each file; by hand:
#   scripts/render_bitmaps.sh figure IN.svg WIDTH HEIGHT OUT.bmp
#   scripts/render_bitmaps.sh icon OUT.ico IN16.png IN32.png ...
# Needs rsvg-convert (librsvg2-bin), pngtopnm and ppmtobmp (netpbm), icotool (icoutils).
set -euo pipefail

case "${1:-}" in
figure)
    [ $# -eq 5 ] || { echo "usage: $0 figure IN.svg WIDTH HEIGHT OUT.bmp" >&2; exit 2; }
    in="$2" width="$3" height="$4" out="$5"
    tmp="$(mktemp)"
    trap 'rm -f "$tmp"' EXIT
    rsvg-convert --width="$width" --height="$height" --format=png --output="$tmp" "$in"
    # Transparent parts take the dialog's face colour; bitmaps have no alpha.
    pngtopnm -mix -background '#f0f0f0' "$tmp" | ppmtobmp -bpp 24 2>/dev/null > "$out.part"
    mv "$out.part" "$out"
    ;;
icon)
    [ $# -ge 3 ] || { echo "usage: $0 icon OUT.ico IN.png..." >&2; exit 2; }
    out="$2"
    shift 2
    icotool --create --output="$out.part" "$@"
    mv "$out.part" "$out"
    ;;
*)
    echo "usage: $0 figure|icon ..." >&2
    exit 2
    ;;
esac
