#!/bin/bash
# How each setting changes the result, in figures: the settings sweep (bench/sweep_settings) on five
# made-up captures, 720 x 480 with simulated NTSC dot crawl: the demo clip (static bars, a slow pan
# and a fast ball), a still picture, a pan of the whole picture, fast motion, and the pan captured
# bottom field first. Every setting at its default but one, over 0, 2, 8 and 10, then each switch
# off. Each cell: the output's luma PSNR against the dot-free picture (higher is closer), and in
# brackets the share of luma samples changed in the rows without dots (grey steps and a frame
# counter, the same in every clip: a change there is detail touched for nothing). Prints the
# Markdown table the README's settings section holds (a test keeps them equal).
# Usage: tools/sweep-settings.sh [BUILD_DIR] [FRAMES]   (default: build/default, 60 frames)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
frames=${2:-60}
sweep=$build/bench/sweep_settings
[ -x "$sweep" ] || { echo "sweep-settings: no $sweep: build it first (cmake --build --preset default --target sweep_settings)" >&2; exit 1; }
exec "$sweep" "$frames"
