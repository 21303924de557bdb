#!/bin/bash
# Frames per second of `quillfen` reading and writing Y4M through pipes, on the demo clip (720 x 480,
# default settings): 600 frames with one thread, then the clip four times over (2400 frames) with the
# default number of workers, RUNS times. With several build folders the runs alternate between them
# (in turn forwards and backwards), so that a shared machine's changes of speed fall on each alike;
# compare medians, not single runs.
# Usage: tools/time-throughput.sh [--runs N] [BUILD_DIR...]   (default: 5 runs of build/default)
set -euo pipefail
runs=5
if [ "${1:-}" = "--runs" ]; then
    runs=$2
    shift 2
fi
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build/default)
for b in "${builds[@]}"; do
    [ -x "$b/cli/quillfen" ] || { echo "no $b/cli/quillfen: build it first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${builds[0]}/cli/quillfen" demo "$work/demo" --frames 600 > /dev/null
clip=$work/demo/input.y4m
header=$(head -n 1 "$clip" | wc -c)

# The clip's header once and its frames `times` times over, into quillfen and out to nowhere.
fps() {
    local q=$1 times=$2
    shift 2
    local start end
    start=$(date +%s.%N)
    {
        cat "$clip"
        for ((k = 1; k < times; ++k)); do tail -c +$((header + 1)) "$clip"; done
    } | "$q" "$@" - - | cat > /dev/null
    end=$(date +%s.%N)
    awk -v t="$times" -v s="$start" -v e="$end" 'BEGIN { printf "%d\n", 600 * t / (e - s) }'
}

summary() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{a[NR] = $1} END {printf "median %d, best %d", a[int((NR + 1) / 2)], a[NR]}'; }

# Every other round takes the builds in reverse order, so that a machine speeding up or slowing
# down over the runs favours none of them.
declare -A single all
for b in "${builds[@]}"; do single[$b]=$(fps "$b/cli/quillfen" 1 --threads 1); done
for ((r = 0; r < runs; ++r)); do
    order=("${builds[@]}")
    if ((r % 2 == 1)); then
        order=()
        for ((k = ${#builds[@]} - 1; k >= 0; --k)); do order+=("${builds[$k]}"); done
    fi
    for b in "${order[@]}"; do all[$b]="${all[$b]:-} $(fps "$b/cli/quillfen" 4)"; done
done
for b in "${builds[@]}"; do
    echo "$b: one thread ${single[$b]} fps; default workers $(echo "${all[$b]}" | summary) fps (runs:${all[$b]})"
done
