#!/usr/bin/env bash
# Regenerates the skin's PNG and GIF images from the SVG sources in this
# folder (needs rsvg-convert from librsvg2-bin; the GIF is assembled by make_gif.py).
# Run after changing an SVG and commit both.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/../images
icon=$here/../icon
mkdir -p "$out" "$icon"

render() {  # source.svg output.png [width height]
  if [ $# -ge 4 ]; then
    rsvg-convert -w "$3" -h "$4" -o "$2" "$here/$1"
  else
    rsvg-convert -o "$2" "$here/$1"
  fi
}

# Images drawn at their own size.
for svg in "$here"/*@2x.svg; do
  name=$(basename "$svg" .svg)
  render "$name.svg" "$out/$name.png"
done

# One drawing, several sizes.
for kind in windows android ios; do
  render "image_$kind.svg" "$out/image_${kind}_48x48@2x.png" 96 96
  render "image_$kind.svg" "$out/image_${kind}_44x44@2x.png" 88 88
done
render app_icon.svg "$out/image_logo_24x24@2x.png" 48 48
render app_icon.svg "$icon/app_icon_125.png" 128 128

# The connecting animation: the spinner turned in twelve steps.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for i in $(seq 0 11); do
  sed "s/ANGLE/$((i * 30))/" "$here/image_connecting.svg" >"$tmp/frame.svg"
  rsvg-convert -o "$tmp/frame$(printf %02d "$i").png" "$tmp/frame.svg"
done
python3 "$here/make_gif.py" "$out/image_connecting_14x14.gif" 8 F5F7FA "$tmp"/frame*.png
