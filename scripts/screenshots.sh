#!/bin/sh
# Renders the window's documented states to docs/screenshots/ at 880 x 720: the window
# sizes itself from a 1920 x 1080 screen at 96 dpi, given here by Xvfb.
# Usage: scripts/screenshots.sh [BUILD_DIR] (default: build-screenshots next to the sources)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-screenshots"}

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target zalvo_screenshots

QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" \
    "$build/tests/view/zalvo_screenshots" "$root/docs/screenshots"
