#!/usr/bin/env bash
# Builds and runs every test: the native build, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the 32-bit Windows build under wine where the cross toolchain and
# wine are installed, and the 64-bit Windows VapourSynth plug-in under wine64. The VapourSynth
# plug-in and its tests need VapourSynth's environment (../shared/tools/build-vapoursynth.sh PREFIX
# prints it; .ci/run sets it); without it they say so and skip.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

if [ -x tools/run-windows-tests.sh ]; then
  tools/run-windows-tests.sh
fi

# The 64-bit Windows VapourSynth plug-in under wine64 (the native plug-in's tests ran above).
if [ -x tools/run-win64-tests.sh ]; then
  tools/run-win64-tests.sh
fi
