#!/usr/bin/env bash
# Builds and runs every test: the native build, the same with the portable kernels alone, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the command's threaded tests under
# ThreadSanitizer, the 32-bit Windows build under wine where the cross toolchain and wine are
# installed (with the 32-bit AviSynth+ plug-in), and the 64-bit Windows plug-ins under wine64. The
# VapourSynth and AviSynth+ plug-ins and their tests need their servers' environments
# (../shared/tools/build-vapoursynth.sh PREFIX and build-avisynth.sh PREFIX print them; .ci/run sets
# them); without them they say so and skip.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)
# Every build here treats warnings as errors (the cross build too, through the environment).
export QUILLFEN_WERROR=ON

# The sources' layout first: it takes a second.
tools/check-format.sh

cmake --preset default -DQUILLFEN_WERROR=ON
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

# The portable kernels alone, as a processor without the x86 forms builds them: every set then gets
# the twins, and the frame checker and the hosts' comparisons must still give the same bytes.
cmake --preset portable -DQUILLFEN_WERROR=ON
cmake --build --preset portable -j "$jobs"
ctest --preset portable -j "$jobs"

cmake --preset asan -DQUILLFEN_WERROR=ON
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# The command's threaded tests (cli_tests and the program it spawns) and records started on many
# threads at once (cpu_tests) under ThreadSanitizer.
cmake --preset tsan -DQUILLFEN_WERROR=ON
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

# The whole command with the real filter under libFuzzer, on Y4M streams of every colour space, for
# about a minute (the seeded run of damaged streams above is a test of cli_tests). Built by clang,
# whose warnings are not those the builds above hold to, so not as errors.
if command -v clang++-14 >/dev/null 2>&1; then
  cmake --preset fuzz -DQUILLFEN_WERROR=OFF
  cmake --build --preset fuzz -j "$jobs" --target command_fuzz
  tools/run-fuzz.sh 60
else
  echo "run-tests: clang++-14 is not installed; the fuzz run is skipped" >&2
fi

if [ -x tools/run-windows-tests.sh ]; then
  tools/run-windows-tests.sh
fi

# The 64-bit Windows plug-ins under wine64 (the native plug-ins' tests ran above).
if [ -x tools/run-win64-tests.sh ]; then
  tools/run-win64-tests.sh
fi
