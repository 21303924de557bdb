#!/usr/bin/env bash
# Frames per second of the AviSynth+ plug-in beside the command, in one run: avs2yuv with
# Prefetch(all threads) filtering the demo clip at 720 x 480 (read by the tests' Y4M source), and
# quillfen on the same clip through pipes (cat clip | quillfen - - > /dev/null). Each is timed as
# a whole process, start-up included, in turn over several runs; the medians and the median of the
# pairs' ratios are printed. The plug-in should reach at least 90 % of the command's frames per
# second.
#
# usage: tools/bench-avisynth.sh [FRAMES [RUNS]]   (default 3000 frames, 7 runs)
# Needs the default preset's build (quillfen, the plug-in, the tests' source: cmake --build --preset
# default) and AviSynth+'s environment (../shared/tools/build-avisynth.sh PREFIX prints it).
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-3000}
runs=${2:-7}
build=${QUILLFEN_BUILD_DIR:-build/default}
quillfen=$PWD/$build/cli/quillfen
plugin=$PWD/$build/avisynth/libquillfen_avisynth.so
source_plugin=$PWD/$build/tests/avisynth/libquillfen_avisynth_test_source.so
for f in "$quillfen" "$plugin" "$source_plugin"; do
  [ -f "$f" ] || { echo "bench-avisynth: $f is missing: build the default preset with AviSynth+'s environment set" >&2; exit 1; }
done
command -v avs2yuv >/dev/null || { echo "bench-avisynth: no avs2yuv on PATH: set AviSynth+'s environment" >&2; exit 1; }
threads=$(nproc 2>/dev/null || echo 4)

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
"$quillfen" demo "$work/demo" --frames "$frames" -q >/dev/null
cat > "$work/quillfen.avs" <<SCRIPT
LoadPlugin("$plugin")
LoadPlugin("$source_plugin")
QuillfenTestY4M("$work/demo/input.y4m").Quillfen()
Prefetch($threads)
SCRIPT

python3 - "$frames" "$runs" "$work" "$quillfen" "$threads" <<'DRIVER'
import statistics, subprocess, sys, time
frames, runs, work, quillfen, threads = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
clip = f'{work}/demo/input.y4m'
plugin = ['avs2yuv', '-nstdr', f'{work}/quillfen.avs', '-o', '/dev/null']
command = ['sh', '-c', f"cat '{clip}' | '{quillfen}' -q - - > /dev/null"]

def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

subprocess.run(['cat', clip], check=True, stdout=subprocess.DEVNULL)  # the clip in the page cache
timed(plugin); timed(command)  # warm-up
pairs = [(timed(plugin), timed(command)) for _ in range(runs)]
avs_s = statistics.median(p for p, _ in pairs)
cli_s = statistics.median(c for _, c in pairs)
share = statistics.median(c / p for p, c in pairs)
print(f'{frames} frames of 720 x 480, {runs} runs each, medians:')
print(f'  avs2yuv + Quillfen, Prefetch({threads})  {avs_s:6.3f} s  {frames / avs_s:7.1f} fps')
print(f'  quillfen through pipes          {cli_s:6.3f} s  {frames / cli_s:7.1f} fps')
print(f'  the plug-in at {100 * share:.0f} % of the command\'s frames per second (target: at least 90 %)')
DRIVER
