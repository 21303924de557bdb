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

# avs2yuv with a home of its own: AviSynth+ would otherwise autoload whatever the user installed in
# ~/.local/lib/avisynth (an older copy of the plug-in, say) at the script's first LoadPlugin.
mkdir -p "$work/home"
tools/time-beside-command.py "$frames" "$runs" "$work/demo/input.y4m" "$quillfen" "avs2yuv + Quillfen, Prefetch($threads)" -- env HOME="$work/home" avs2yuv -nstdr "$work/quillfen.avs" -o /dev/null
