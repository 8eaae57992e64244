#!/bin/sh
# Renders the window's documented states to docs/screenshots/: at 880 x 720, the size the
# window takes on a 1920 x 1080 screen at 96 dpi, and at 626 x 512 on a 1366 x 768 screen
# (docs/screenshots/1366x768/), each screen given by Xvfb.
# Usage: scripts/screenshots.sh [BUILD_DIR [OUTPUT_DIR]] (defaults: build-screenshots next to
# the sources, docs/screenshots)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-screenshots"}
output=${2:-"$root/docs/screenshots"}

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target zalvo_screenshots

QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" \
    "$build/tests/view/zalvo_screenshots" "$output"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1366x768x24 -dpi 96" \
    "$build/tests/view/zalvo_screenshots" "$output/1366x768" \
    login home-download home-long-download home-welcome home-incomplete home-list-missing \
    home-disk-space-short home-account-unreadable home-not-on-server home-connection-lost \
    home-checking home-retried home-finished initial-download close-confirmation \
    close-during-download start-up-wait notice keyboard-login-button keyboard-launcher
