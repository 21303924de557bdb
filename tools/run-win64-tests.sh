#!/usr/bin/env bash
# Builds the 64-bit Windows VapourSynth plug-in quillfen.dll and its loader (preset win64) and checks
# the plug-in under wine64 from the native tests: it exports only its entry point, imports only
# Windows' own DLLs, registers Reduce with its parameters when VapourSynth calls the entry point, and
# filters clips of every layout in the loader's stand-in core with the native command's bytes.
# Where the cross compilers, wine64 or VapourSynth's header are missing, says so and skips.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)

missing=()
command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 || missing+=("g++-mingw-w64-x86-64")
command -v wine >/dev/null 2>&1 && [ -x /usr/lib/wine/wine64 ] || missing+=("wine64")
include="${QUILLFEN_VAPOURSYNTH_INCLUDE:-$(pkg-config --variable=includedir vapoursynth 2>/dev/null || true)}"
[ -n "$include" ] && [ -f "$include/VapourSynth4.h" ] || missing+=("VapourSynth's header (QUILLFEN_VAPOURSYNTH_INCLUDE or pkg-config vapoursynth)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "run-win64-tests: SKIPPED the 64-bit Windows VapourSynth plug-in and its check under wine64: not found: ${missing[*]}" >&2
  exit 0
fi

cmake --preset win64 -DQUILLFEN_VAPOURSYNTH_INCLUDE="$include" -DQUILLFEN_WERROR="${QUILLFEN_WERROR:-OFF}"
cmake --build --preset win64 -j "$jobs"

native_dir="${QUILLFEN_NATIVE_BUILD_DIR:-}"
if [ -z "$native_dir" ]; then
  cmake --preset default >/dev/null
  native_dir=build/default
fi
cmake --build "$native_dir" -j "$jobs" --target vapoursynth_tests

# The 32-bit checks' wine prefix where it runs 64-bit programs too (it does when wine64 made it);
# else one of our own, made on the first run.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/win32/wineprefix}"
[ -d "$WINEPREFIX/drive_c/windows/syswow64" ] || export WINEPREFIX="$PWD/build/win64/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts on a fresh prefix
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run-win64-tests: creating the wine prefix $WINEPREFIX" >&2
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi

export QUILLFEN_WIN64_TESTS=1
export QUILLFEN_WIN64_DIR="$PWD/build/win64"
ctest --test-dir "$native_dir" -R '^vapoursynth\.windows_dll\.' --output-on-failure --no-tests=error
