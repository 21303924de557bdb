#!/usr/bin/env bash
# Frames per second of the VapourSynth plug-in beside the command, in one run: vspipe with all the
# core's threads filtering the demo clip at 720 x 480 (read by the tests' Y4M source), and quillfen
# on the same clip through pipes (cat clip | quillfen - - > /dev/null). Each is timed as a whole
# process, start-up included, in turn over several runs; the medians and the median of the pairs'
# ratios are printed. The plug-in should reach at least 90 % of the command's frames per second.
# Then the memory each extra thread of vspipe costs: the peak resident size of vspipe filtering the
# clip with 4 and with 32 threads, the difference over the 28 threads between, beside the same for
# std.Invert (a filter that keeps nothing of its own per thread).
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
# The memory runs read a short clip: the source maps its file, and every page of a long one would
# count in vspipe's resident size.
"$quillfen" demo "$work/short" --frames 200 -q >/dev/null
cat > "$work/reduce.vpy" <<SCRIPT
import vapoursynth as vs
core = vs.core
core.std.LoadPlugin('$plugin')
core.std.LoadPlugin('$source_plugin')
core.quillfen.Reduce(core.quillfen_test.Y4M('$work/demo/input.y4m')).set_output()
SCRIPT
for filter in Reduce Invert; do
  for threads in 4 32; do
    cat > "$work/$filter-$threads.vpy" <<SCRIPT
import vapoursynth as vs
core = vs.core
core.num_threads = $threads
core.std.LoadPlugin('$plugin')
core.std.LoadPlugin('$source_plugin')
clip = core.quillfen_test.Y4M('$work/short/input.y4m')
(core.quillfen.Reduce(clip) if '$filter' == 'Reduce' else core.std.Invert(clip)).set_output()
SCRIPT
  done
done

tools/time-beside-command.py "$frames" "$runs" "$work/demo/input.y4m" "$quillfen" "vspipe + quillfen.Reduce" -- vspipe "$work/reduce.vpy" /dev/null

python3 - "$work" <<'DRIVER'
import os, statistics, subprocess, sys
work = sys.argv[1]

def peak_mb(script):
    """The peak resident size of one vspipe run, in MB (the median of five)."""
    peaks = []
    for _ in range(5):
        p = subprocess.Popen(['vspipe', script, '/dev/null'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        if status != 0:
            sys.exit(f'bench-vapoursynth: vspipe {script} failed')
        peaks.append(usage.ru_maxrss / 1024)
    return statistics.median(peaks)

print('peak memory of vspipe at 720 x 480, 4 and 32 threads:')
per_thread = {}
for name in ('Reduce', 'Invert'):
    low, high = peak_mb(f'{work}/{name}-4.vpy'), peak_mb(f'{work}/{name}-32.vpy')
    per_thread[name] = (high - low) / 28
    print(f'  {name:8} {low:7.1f} MB, {high:7.1f} MB: {per_thread[name]:5.2f} MB per extra thread')
print(f'  each extra thread costs Reduce {per_thread["Reduce"] - per_thread["Invert"]:.2f} MB more than Invert')
DRIVER
