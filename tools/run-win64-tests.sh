#!/usr/bin/env bash
# Builds the 64-bit Windows plug-ins, VapourSynth's quillfen.dll and AviSynth+'s
# quillfen_avisynth.dll, with their loaders (preset win64) and checks them under wine64 from the
# native tests: each exports only its entry point, imports only Windows' own DLLs (and, for
# AviSynth+, avisynth.dll), and registers its function with its parameters when the server calls
# the entry point; the VapourSynth DLL also filters clips of every layout in its loader's stand-in
# core with the native command's bytes. Where the cross compilers or wine64 are missing, says so and
# skips; a plug-in whose server's header is missing is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)

missing=()
command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 || missing+=("g++-mingw-w64-x86-64")
command -v wine >/dev/null 2>&1 && [ -x /usr/lib/wine/wine64 ] || missing+=("wine64")
if [ ${#missing[@]} -gt 0 ]; then
  echo "run-win64-tests: SKIPPED the 64-bit Windows plug-ins and their checks under wine64: not found: ${missing[*]}" >&2
  exit 0
fi
vs_include="${QUILLFEN_VAPOURSYNTH_INCLUDE:-$(pkg-config --variable=includedir vapoursynth 2>/dev/null || true)}"
avs_include="${QUILLFEN_AVISYNTH_INCLUDE:-$(pkg-config --variable=includedir avisynth 2>/dev/null || true)}"
checks=()
if [ -n "$vs_include" ] && [ -f "$vs_include/VapourSynth4.h" ]; then
  checks+=('vapoursynth\.windows_dll\.')
else
  vs_include=""
  echo "run-win64-tests: SKIPPED the VapourSynth plug-in: VapourSynth's header not found (QUILLFEN_VAPOURSYNTH_INCLUDE or pkg-config vapoursynth)" >&2
fi
if [ -n "$avs_include" ] && [ -f "$avs_include/avisynth_c.h" ]; then
  checks+=('avisynth\.windows_dll\.win64_')
else
  avs_include=""
  echo "run-win64-tests: SKIPPED the AviSynth+ plug-in: AviSynth+'s header not found (QUILLFEN_AVISYNTH_INCLUDE or pkg-config avisynth)" >&2
fi
if [ ${#checks[@]} -eq 0 ]; then
  exit 0
fi

cmake --preset win64 -DQUILLFEN_VAPOURSYNTH_INCLUDE="$vs_include" -DQUILLFEN_AVISYNTH_INCLUDE="$avs_include" \
  -DQUILLFEN_WERROR="${QUILLFEN_WERROR:-OFF}"
cmake --build --preset win64 -j "$jobs"

native_dir="${QUILLFEN_NATIVE_BUILD_DIR:-}"
if [ -z "$native_dir" ]; then
  cmake --preset default >/dev/null
  native_dir=build/default
fi
cmake --build "$native_dir" -j "$jobs" --target vapoursynth_tests avisynth_tests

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
pattern=$(IFS='|'; echo "^(${checks[*]})")
ctest --test-dir "$native_dir" -R "$pattern" --output-on-failure --no-tests=error
