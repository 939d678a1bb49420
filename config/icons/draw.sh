#!/usr/bin/env bash
# Draws the application icon (a white ring and a coral recording dot on a teal rounded
# square) at the packaged sizes with ImageMagick, writes the same drawing as the scalable
# icon.svg, and wraps them as .ico and .icns.
set -euo pipefail
cd "$(dirname "$0")"
draw() {
  local s=$1 out=$2
  local r=$((s * 22 / 100)) m=$((s / 16)) c=$((s / 2)) ring=$((s * 30 / 100)) dot=$((s * 13 / 100)) w=$((s / 14))
  [ "$w" -lt 2 ] && w=2
  convert -size "${s}x${s}" xc:none -fill '#1d6e75' -draw "roundrectangle $m,$m $((s - m - 1)),$((s - m - 1)) $r,$r" \
    -fill none -stroke white -strokewidth "$w" -draw "circle $c,$c $((c + ring)),$c" \
    -stroke none -fill '#ff7a59' -draw "circle $c,$c $((c + dot)),$c" -define png:color-type=6 "PNG32:$out"
}
draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
for s in 16 24 48 64 512; do draw "$s" "${s}x${s}.png"; done
s=256 r=$((s * 22 / 100)) m=$((s / 16)) c=$((s / 2)) ring=$((s * 30 / 100)) dot=$((s * 13 / 100)) w=$((s / 14))
cat > icon.svg <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="$s" height="$s" viewBox="0 0 $s $s">
  <rect x="$m" y="$m" width="$((s - 2 * m))" height="$((s - 2 * m))" rx="$r" fill="#1d6e75"/>
  <circle cx="$c" cy="$c" r="$ring" fill="none" stroke="#ffffff" stroke-width="$w"/>
  <circle cx="$c" cy="$c" r="$dot" fill="#ff7a59"/>
</svg>
SVG
convert 32x32.png 128x128.png 128x128@2x.png icon.ico
python3 - <<'PY'
import struct
def entry(tag, path):
    data = open(path, 'rb').read()
    return tag + struct.pack('>I', len(data) + 8) + data
body = entry(b'ic07', '128x128.png') + entry(b'ic08', '128x128@2x.png')
open('icon.icns', 'wb').write(b'icns' + struct.pack('>I', len(body) + 8) + body)
PY
