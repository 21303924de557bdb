#!/usr/bin/env python3
"""Times a frame-server plug-in beside the command, for tools/bench-vapoursynth.sh and
tools/bench-avisynth.sh: the script client's command (after --) and quillfen on the same clip
through pipes (cat clip | quillfen - - > /dev/null), each as a whole process, start-up included, in
turn over several runs; prints the medians and the median of the pairs' ratios.

usage: time-beside-command.py FRAMES RUNS CLIP QUILLFEN LABEL -- CLIENT ARGS...
"""
import statistics
import subprocess
import sys
import time

frames, runs, clip, quillfen, label = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
plugin = sys.argv[sys.argv.index('--') + 1:]
command = ['sh', '-c', f"cat '{clip}' | '{quillfen}' -q - - > /dev/null"]


def timed(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        # The client's own words (a script error, a plug-in it cannot load), not a Python traceback.
        program = next(a for a in argv if a != 'env' and '=' not in a)
        sys.stderr.write(f'{program} failed (exit status {done.returncode}):\n{done.stderr}')
        sys.exit(1)
    return time.perf_counter() - start


subprocess.run(['cat', clip], check=True, stdout=subprocess.DEVNULL)  # the clip in the page cache
timed(plugin); timed(command)  # warm-up
pairs = [(timed(plugin), timed(command)) for _ in range(runs)]
plugin_s = statistics.median(p for p, _ in pairs)
command_s = statistics.median(c for _, c in pairs)
share = statistics.median(c / p for p, c in pairs)
print(f'{frames} frames of 720 x 480, {runs} runs each, medians:')
print(f'  {label:<34} {plugin_s:6.3f} s  {frames / plugin_s:7.1f} fps')
print(f'  {"quillfen through pipes":<34} {command_s:6.3f} s  {frames / command_s:7.1f} fps')
print(f'  the plug-in at {100 * share:.0f} % of the command\'s frames per second (target: at least 90 %)')
