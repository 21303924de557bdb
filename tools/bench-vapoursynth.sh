#!/usr/bin/env bash
# Frames per second of the VapourSynth plug-in beside the command, in one run: vspipe with all the
# core's threads filtering the demo clip at 720 x 480 (read by the tests' Y4M source), and quillfen
# on the same clip through pipes (cat clip | quillfen - - > /dev/null). Each is timed as a whole
# process, start-up included, in turn over several runs; the medians and the median of the pairs'
# ratios are printed. The plug-in should reach at least 90 % of the command's frames per second.
#
# usage: tools/bench-vapoursynth.sh [FRAMES [RUNS]]   (default 3000 frames, 7 runs)
# Needs the default preset's build (quillfen, the plug-in, the tests' source: cmake --build --preset
# default) and VapourSynth's environment (../shared/tools/build-vapoursynth.sh PREFIX prints it).
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-3000}
runs=${2:-7}
build=${QUILLFEN_BUILD_DIR:-build/default}
quillfen=$PWD/$build/cli/quillfen
plugin=$PWD/$build/vapoursynth/libquillfen.so
source_plugin=$PWD/$build/tests/vapoursynth/libquillfen_test_source.so
for f in "$quillfen" "$plugin" "$source_plugin"; do
  [ -f "$f" ] || { echo "bench-vapoursynth: $f is missing: build the default preset with VapourSynth's environment set" >&2; exit 1; }
done
command -v vspipe >/dev/null || { echo "bench-vapoursynth: no vspipe on PATH: set VapourSynth's environment" >&2; exit 1; }

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
"$quillfen" demo "$work/demo" --frames "$frames" -q >/dev/null
cat > "$work/reduce.vpy" <<SCRIPT
import vapoursynth as vs
core = vs.core
core.std.LoadPlugin('$plugin')
core.std.LoadPlugin('$source_plugin')
core.quillfen.Reduce(core.quillfen_test.Y4M('$work/demo/input.y4m')).set_output()
SCRIPT

tools/time-beside-command.py "$frames" "$runs" "$work/demo/input.y4m" "$quillfen" "vspipe + quillfen.Reduce" -- vspipe "$work/reduce.vpy" /dev/null
