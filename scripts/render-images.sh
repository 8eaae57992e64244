#!/bin/sh
# Renders the interface's images from their vector sources in view/img/src/ into the PNG
# sizes the declarative files expect, and builds the Windows icon from the icon image.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
src="$root/view/img/src"
out="$root/view/img"

render() { # name width height
    rsvg-convert --width "$2" --height "$3" --format png --output "$out/$1.png" "$src/$1.svg"
}

render logo-zalvo 723 177
render close-window 24 24
render minimize-window 24 24
render seeable 24 24
render unseen 24 24

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rsvg-convert --width 151 --height 149 --format png --output "$tmp/icon.png" "$src/icono-zalvo.svg"
# One 151 x 149 image, 32 bits per pixel (BMP with alpha inside the icon file).
convert "$tmp/icon.png" -background none -alpha on -define icon:format=bmp "$out/icono-zalvo.ico"
