#!/usr/bin/env bash
# Times the frame and host benchmarks as the 32-bit Windows build runs them, under wine. The cross
# toolchain has no benchmark library, so bench/frame_bench.cpp and bench/host_bench.cpp are built
# against tools/bench-stand-in, a small stand-in that prints the best batch's ms per iteration.
#
#   tools/run-windows-bench.sh [WIN32_BUILD_DIR] [--benchmark_filter=REGEX]
#
# WIN32_BUILD_DIR (default build/win32) is a configured cross build (cmake --preset win32, or the
# same with -B DIR); its core and command-line libraries are built first.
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
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 4)" --target quillfen_core quillfen_aviutl quillfen_cli_lib

# The build's own flags for the core (RelWithDebInfo), so the figures are those of the plug-in.
flags=(-O2 -g -DNDEBUG -ffp-contract=off -fno-fast-math -fno-unsafe-math-optimizations -msse2 -mfpmath=sse
       -std=c++20 -I. -Itools/bench-stand-in -DBENCHMARK_STAND_IN_MAIN)
out="$dir/bench-stand-in"
mkdir -p "$out"
for bench in frame_bench host_bench; do
  i686-w64-mingw32-g++-posix "${flags[@]}" "bench/$bench.cpp" "$dir/cli/libquillfen_cli_lib.a" \
    "$dir/aviutl/libquillfen_aviutl.a" "$dir/libquillfen_core.a" -static -o "$out/$bench.exe"
done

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
