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
# vspipe autoloads nothing: a copy of the plug-in installed where VapourSynth loads it by itself
# would otherwise be refused next to this build's ("already loaded").
export VAPOURSYNTH_CONF_PATH=$PWD/tests/vapoursynth/no-autoload.conf
"$quillfen" demo "$work/demo" --frames "$frames" -q >/dev/null
cat > "$work/reduce.vpy" <<SCRIPT
import vapoursynth as vs
core = vs.core
core.std.LoadPlugin('$plugin')
core.std.LoadPlugin('$source_plugin')
core.quillfen.Reduce(core.quillfen_test.Y4M('$work/demo/input.y4m')).set_output()
SCRIPT

python3 - "$frames" "$runs" "$work" "$quillfen" <<'DRIVER'
import statistics, subprocess, sys, time
frames, runs, work, quillfen = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
clip = f'{work}/demo/input.y4m'
plugin = ['vspipe', f'{work}/reduce.vpy', '/dev/null']
command = ['sh', '-c', f"cat '{clip}' | '{quillfen}' -q - - > /dev/null"]

def timed(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        # The program's own words, not a Python traceback.
        sys.stderr.write(f'bench-vapoursynth: {argv[0]} failed (exit status {done.returncode}):\n{done.stderr}')
        sys.exit(1)
    return time.perf_counter() - start

subprocess.run(['cat', clip], check=True, stdout=subprocess.DEVNULL)  # the clip in the page cache
timed(plugin); timed(command)  # warm-up
pairs = [(timed(plugin), timed(command)) for _ in range(runs)]
vs_s = statistics.median(p for p, _ in pairs)
cli_s = statistics.median(c for _, c in pairs)
share = statistics.median(c / p for p, c in pairs)
print(f'{frames} frames of 720 x 480, {runs} runs each, medians:')
print(f'  vspipe + quillfen.Reduce   {vs_s:6.3f} s  {frames / vs_s:7.1f} fps')
print(f'  quillfen through pipes     {cli_s:6.3f} s  {frames / cli_s:7.1f} fps')
print(f'  the plug-in at {100 * share:.0f} % of the command\'s frames per second (target: at least 90 %)')
DRIVER
