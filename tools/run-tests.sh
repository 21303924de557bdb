#!/usr/bin/env bash
# Builds and runs every test: the native build, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the command's threaded tests under ThreadSanitizer, and the 32-bit
# Windows build under wine where the cross toolchain and wine are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)
# Every build here treats warnings as errors (the cross build too, through the environment).
export QUILLFEN_WERROR=ON

cmake --preset default -DQUILLFEN_WERROR=ON
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset asan -DQUILLFEN_WERROR=ON
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# The command's threaded tests (cli_tests and the program it spawns) under ThreadSanitizer.
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

if [ -x tools/run-windows-tests.sh ]; then
  tools/run-windows-tests.sh
fi
