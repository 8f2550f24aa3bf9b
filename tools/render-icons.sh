#!/usr/bin/env bash
# Renders the menu icon packaging/icons/mmhook.svg into the PNG sizes of the
# hicolor theme, packaging/icons/mmhook-<size>.png, with rsvg-convert (Debian
# package librsvg2-bin). The PNGs are committed, so building needs no renderer;
# run this after changing the SVG. 16 and 32 pixels are not rendered: there the
# theme uses the window's own arrowhead from ui/icons.
set -euo pipefail
icons="$(cd "$(dirname "$0")/../packaging/icons" && pwd)"
if ! command -v rsvg-convert >/dev/null; then
  echo "render-icons.sh: rsvg-convert is missing; install it as root: apt-get install librsvg2-bin" >&2
  exit 1
fi
for size in 22 24 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" "$icons/mmhook.svg" --output "$icons/mmhook-$size.png"
  echo "$icons/mmhook-$size.png"
done
