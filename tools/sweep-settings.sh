#!/bin/bash
# How each setting changes the result, in figures: runs the demo clip (720 x 480, simulated NTSC dot
# crawl) with every setting at its default but one, over a few values of that one, and prints the
# luma PSNR of the output against the dot-free picture (higher is closer), beside the input's own
# PSNR and the frames per second with one thread (which swings by a sixth or more on a shared
# machine: read it as a rough cost). The default row is shown once, first.
# Usage: tools/sweep-settings.sh [BUILD_DIR] [FRAMES]   (default: build/default, 60 frames)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
frames=${2:-60}
q=$build/cli/quillfen
[ -x "$q" ] || { echo "no $q: build it first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One demo run with the given options: "PSNR fps", from the demo's report.
measure() {
    "$q" demo "$work/demo" --frames "$frames" --threads 1 "$@" |
        awk '/luma PSNR/ { gsub(",", ""); psnr = $(NF - 1) } /speed:/ { fps = $2 } END { printf "%s %s", psnr, fps }'
}

read -r base_psnr base_fps <<<"$(measure)"
input_psnr=$("$q" demo "$work/demo" --frames "$frames" --threads 1 | awk '/luma PSNR/ { gsub(",", ""); print $(NF - 4) }')
echo "demo clip, $frames frames: input ${input_psnr} dB"
printf '%-28s %8s %10s %8s\n' "setting" "value" "PSNR dB" "fps"
printf '%-28s %8s %10s %8s\n' "(all defaults)" "-" "$base_psnr" "$base_fps"
for option in --a --b --c --j --vertical-a --vertical-b --horizontal --scene-change-count; do
    for v in 0 2 8 10; do
        read -r psnr fps <<<"$(measure "$option" "$v")"
        printf '%-28s %8s %10s %8s\n' "$option" "$v" "$psnr" "$fps"
    done
done
for option in --no-vertical --no-horizontal --no-scene-change; do
    read -r psnr fps <<<"$(measure "$option")"
    printf '%-28s %8s %10s %8s\n' "$option" "off" "$psnr" "$fps"
done
read -r psnr fps <<<"$(measure --no-vertical --no-horizontal)"
printf '%-28s %8s %10s %8s\n' "--no-vertical --no-horizontal" "off" "$psnr" "$fps"
