#!/usr/bin/env bash
# Times the frame and host benchmarks as the 32-bit Windows build runs them, under wine. The cross
# toolchain has no benchmark library, so the build (bench/CMakeLists.txt) makes them against
# bench/stand-in, a small stand-in that prints the best batch's ms per iteration.
#
#   tools/run-windows-bench.sh [WIN32_BUILD_DIR] [--benchmark_filter=REGEX]
#
# WIN32_BUILD_DIR (default build/win32) is a configured cross build (cmake --preset win32, or the
# same with -B DIR); the benchmarks are built in it first.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build/win32
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  dir=$1
  shift
fi
for tool in i686-w64-mingw32-g++-posix wine; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run-windows-bench: $tool is not installed (see tools/run-windows-tests.sh)" >&2
    exit 1
  fi
done
if [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "run-windows-bench: $dir is not a configured build; run: cmake --preset win32" >&2
  exit 1
fi
# A build configured without the benchmarks gets them.
if ! grep -q '^QUILLFEN_BUILD_BENCH:BOOL=ON' "$dir/CMakeCache.txt"; then
  cmake -S . -B "$dir" -DQUILLFEN_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 4)" --target frame_bench host_bench
out="$dir/bench"

export WINEPREFIX="${WINEPREFIX:-$PWD/$dir/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run-windows-bench: creating the wine prefix $WINEPREFIX" >&2
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
for bench in frame_bench host_bench; do
  wine "$out/$bench.exe" "$@" </dev/null
done
