#!/usr/bin/env bash
# Runs the command's libFuzzer target (built by the fuzz preset) for a bounded time, from the seeds
# in tests/fuzz/seeds, in a scratch corpus: tools/run-fuzz.sh [SECONDS] (default 60). Half the
# processors (at most 8) fuzz side by side in libFuzzer's fork mode.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
forks=$(( $(nproc 2>/dev/null || echo 2) / 2 ))
[ "$forks" -lt 1 ] && forks=1
[ "$forks" -gt 8 ] && forks=8
fuzzer=build/fuzz/tests/fuzz/command_fuzz
if [ ! -x "$fuzzer" ]; then
  echo "run-fuzz: $fuzzer is not built (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cp tests/fuzz/seeds/* "$work/corpus/"
# A hard bound as well, in case one input hangs: libFuzzer's own per-input timeout reports it first.
# The target's scratch files go to the work folder too (TMPDIR), removed with it.
TMPDIR="$work" timeout $((seconds + 120)) "$fuzzer" -fork="$forks" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
  -dict=tests/fuzz/y4m.dict -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" 2>"$work/log" || {
  tail -n 60 "$work/log" >&2
  for a in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$a" ] && cp "$a" build/fuzz/ && echo "run-fuzz: the failing input is kept as build/fuzz/$(basename "$a")" >&2
  done
  exit 1
}
echo "run-fuzz: $(grep -E '^#[0-9]+:' "$work/log" | tail -n 1)"
