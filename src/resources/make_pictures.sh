#!/usr/bin/env bash
# Draws the default wizard pictures and the program icon with ImageMagick.
# The results are kept beside this script; run it again only to change them.
# Few colours keep the GIF files small, which keeps the installer small.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The pictures stand in for a package's own on the customer's installer, so
# they carry no name or mark of ours: colour and shape only.

# Side picture, 150 x 308: deep blue to teal, two soft discs.
convert -size 150x308 gradient:'#123a6b'-'#2f8f9d' \
  \( -size 150x308 xc:none -fill '#ffffff22' -draw "circle 150,40 150,160" -draw "circle 0,300 0,200" \) \
  -composite -dither None -colors 64 vantor_side.gif

# Banner, 480 x 69: white to pale blue, a teal rule at the bottom.
convert -size 69x480 gradient:'#ffffff'-'#dce9f2' -rotate -90 \
  -fill '#2f8f9d' -draw "rectangle 0,66 480,69" \
  -dither None -colors 32 vantor_banner.gif

# Icon, 16 and 32 pixels: a white arrow down onto a tray, on a rounded
# gradient square. It
# stays without a 48-pixel image, which would double the program's icon.
for s in 16 32; do
  convert -size "${s}x${s}" gradient:'#2f8f9d'-'#123a6b' \
    \( -size "${s}x${s}" xc:black -fill white \
       -draw "roundrectangle 0,0 $((s - 1)),$((s - 1)) $((s / 5)),$((s / 5))" \) \
    -alpha off -compose CopyOpacity -composite \
    -fill white -draw "polygon $((s * 3 / 8)),$((s / 8)) $((s * 5 / 8)),$((s / 8)) $((s * 5 / 8)),$((s * 7 / 16)) $((s * 25 / 32)),$((s * 7 / 16)) $((s / 2)),$((s * 23 / 32)) $((s * 7 / 32)),$((s * 7 / 16)) $((s * 3 / 8)),$((s * 7 / 16))" \
    -draw "rectangle $((s * 3 / 16)),$((s * 13 / 16)) $((s * 13 / 16)),$((s * 7 / 8))" \
    "$work/icon$s.png"
done
convert "$work/icon16.png" "$work/icon32.png" vantor.ico

# Folder icons of the start-menu group picker's tree, 16 pixels: a closed
# folder (22001) and an open one (22002).
convert -size 16x16 xc:none -fill '#c99a2e' -draw "rectangle 1,3 6,5" \
  -fill '#e8c25a' -draw "rectangle 1,5 14,13" -fill '#f4d98a' -draw "rectangle 2,6 13,7" \
  -colors 16 folder_closed.ico
convert -size 16x16 xc:none -fill '#c99a2e' -draw "rectangle 1,3 6,5" -draw "rectangle 1,5 12,13" \
  -fill '#f4d98a' -draw "polygon 3,8 15,8 13,13 1,13" \
  -colors 16 folder_open.ico
