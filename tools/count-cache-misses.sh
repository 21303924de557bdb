#!/bin/bash
# Counts what a few frames of the demo clip cost through `quillfen --threads 1`: the instructions run
# and the misses of a simulated 2 MiB last-level cache, one core's share of a 32 MiB cache that 15
# workers fill together. Unlike timings on a shared machine the counts do not change from run to
# run, so two builds can be compared on how much a frame moves through memory.
# Usage: tools/count-cache-misses.sh [BUILD_DIR] [FRAMES]   (needs valgrind)
set -euo pipefail
build=${1:-build/default}
frames=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/cli/quillfen" demo "$work/demo" --frames "$frames" > /dev/null
valgrind --tool=cachegrind --cache-sim=yes --LL=2097152,16,64 --cachegrind-out-file="$work/counts" \
    "$build/cli/quillfen" --threads 1 -q "$work/demo/input.y4m" /dev/null 2>&1 |
    grep -E "I +refs|LL misses" | sed 's/^==[0-9]*== //'
echo "($frames frames; a miss moves 64 bytes)"
