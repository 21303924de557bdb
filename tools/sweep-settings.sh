#!/bin/bash
# How each setting changes the result, in figures: runs the demo clip (720 x 480, simulated NTSC dot
# crawl) with every setting at its default but one, over a few values of that one, and prints the
# luma PSNR of the output against the dot-free picture (higher is closer), beside the input's own
# PSNR; the share of luma samples changed in the clip's rows without dots (grey steps and a frame
# counter: a change there is detail touched for nothing); and the frames per second with one thread
# (which swings by a sixth or more on a shared machine: read it as a rough cost). The default row is
# shown once, first.
# Usage: tools/sweep-settings.sh [BUILD_DIR] [FRAMES]   (default: build/default, 60 frames)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
frames=${2:-60}
q=$build/cli/quillfen
[ -x "$q" ] || { echo "no $q: build it first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One demo run with the given options: "PSNR changed fps", from the demo's report.
measure() {
    "$q" demo "$work/demo" --frames "$frames" --threads 1 "$@" |
        awk '/luma PSNR/ { gsub(",", ""); psnr = $(NF - 1) }
             /rows without dots/ { changed = $(NF - 4) }
             /speed:/ { fps = $2 }
             END { printf "%s %s %s", psnr, changed, fps }'
}

read -r base_psnr base_changed base_fps <<<"$(measure)"
input_psnr=$("$q" demo "$work/demo" --frames "$frames" --threads 1 | awk '/luma PSNR/ { gsub(",", ""); print $(NF - 4) }')
echo "demo clip, $frames frames: input ${input_psnr} dB"
row() { printf '%-30s %6s %9s %11s %8s\n' "$@"; }
row "setting" "value" "PSNR dB" "changed" "fps"
row "(all defaults)" "-" "$base_psnr" "$base_changed" "$base_fps"
for option in --a --b --c --j --vertical-a --vertical-b --horizontal --scene-change-count; do
    for v in 0 2 8 10; do
        read -r psnr changed fps <<<"$(measure "$option" "$v")"
        row "$option" "$v" "$psnr" "$changed" "$fps"
    done
done
for option in --no-vertical --no-horizontal --no-scene-change; do
    read -r psnr changed fps <<<"$(measure "$option")"
    row "$option" "off" "$psnr" "$changed" "$fps"
done
read -r psnr changed fps <<<"$(measure --no-vertical --no-horizontal)"
row "--no-vertical --no-horizontal" "off" "$psnr" "$changed" "$fps"
