#!/usr/bin/env bash
# Draws the application's icon set (a note on a staff) with ImageMagick: icons/draw.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 1024x1024 xc:none \
  \( -size 1024x1024 gradient:'#1f8f8a-#243a73' \) \
  \( -size 1024x1024 xc:none -fill white -draw "roundrectangle 40,40 984,984 200,200" \) \
  -delete 0 -compose DstIn -composite -compose Over \
  -stroke 'rgba(255,255,255,0.55)' -strokewidth 22 -fill none \
  -draw "line 170,360 854,360" -draw "line 170,450 854,450" -draw "line 170,540 854,540" \
  -draw "line 170,630 854,630" -draw "line 170,720 854,720" \
  -stroke none -fill white \
  -draw "translate 430,690 rotate -22 ellipse 0,0 110,78 0,360" \
  -draw "rectangle 517,230 555,680" \
  -draw "path 'M 517,230 C 560,300 700,330 700,470 C 700,540 670,580 640,610 C 660,520 640,430 555,400 Z'" \
  "$work/master.png"

png() { convert "$work/master.png" -resize "$1x$1" -strip -depth 8 -define png:color-type=6 "$2"; }
png 32 "$here/32x32.png"
png 128 "$here/128x128.png"
png 256 "$here/128x128@2x.png"
for size in 16 48 64 512; do png "$size" "$work/$size.png"; done
convert "$work/16.png" "$here/32x32.png" "$work/48.png" "$work/64.png" "$here/128x128.png" "$here/icon.ico"

# icns: the magic, the total length, then one (type, length, PNG) record per size; lengths are big-endian.
python3 - "$here/icon.icns" "$here/128x128.png" "$here/128x128@2x.png" "$work/512.png" <<'PY'
import struct, sys
records = b''
for kind, path in zip((b'ic07', b'ic08', b'ic09'), sys.argv[2:]):
    data = open(path, 'rb').read()
    records += kind + struct.pack('>I', len(data) + 8) + data
open(sys.argv[1], 'wb').write(b'icns' + struct.pack('>I', len(records) + 8) + records)
PY
