#!/usr/bin/env bash
# Builds the 32-bit Windows plug-in Quillfen.auf and quillfen.exe (preset win32) and checks them
# under wine against the native build (preset default): exports and imports, byte-identical
# output, calls on a misaligned stack, processor detection; and the 32-bit AviSynth+ plug-in
# quillfen_avisynth.dll under its loader. Then runs the core's test suites,
# cross-built with the plug-in, under wine.
# Where the cross compilers, wine or GoogleTest's source are missing, says so and skips.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)

missing=()
command -v i686-w64-mingw32-g++ >/dev/null 2>&1 || missing+=("g++-mingw-w64-i686")
command -v i686-w64-mingw32-objdump >/dev/null 2>&1 || missing+=("binutils-mingw-w64-i686")
command -v wine >/dev/null 2>&1 || missing+=("wine wine32:i386")
if [ ${#missing[@]} -gt 0 ]; then
  echo "run-windows-tests: SKIPPED the Windows build and its tests under wine: not installed: ${missing[*]}" >&2
  echo "run-windows-tests: (.ci/run installs them: dpkg --add-architecture i386, then apt-get install" \
       "g++-mingw-w64-i686 wine wine32:i386)" >&2
  exit 0
fi

# The 32-bit AviSynth+ plug-in is built where AviSynth+'s header is found.
avs_include="${QUILLFEN_AVISYNTH_INCLUDE:-$(pkg-config --variable=includedir avisynth 2>/dev/null || true)}"
if [ -z "$avs_include" ] || [ ! -f "$avs_include/avisynth_c.h" ]; then
  avs_include=""
  echo "run-windows-tests: SKIPPED the 32-bit AviSynth+ plug-in: AviSynth+'s header not found" \
       "(QUILLFEN_AVISYNTH_INCLUDE or pkg-config avisynth)" >&2
fi

# QUILLFEN_WERROR=ON in the environment (tools/run-tests.sh sets it) treats warnings as errors.
cmake --preset win32 -DQUILLFEN_AVISYNTH_INCLUDE="$avs_include" -DQUILLFEN_WERROR="${QUILLFEN_WERROR:-OFF}"
cmake --build --preset win32 -j "$jobs"

# The native side: quillfen and the test binary that drives both (the default preset's build, or
# the configured build folder QUILLFEN_NATIVE_BUILD_DIR).
native_dir="${QUILLFEN_NATIVE_BUILD_DIR:-}"
if [ -z "$native_dir" ]; then
  cmake --preset default >/dev/null
  native_dir=build/default
fi
cmake --build "$native_dir" -j "$jobs" --target quillfen windows_tests avisynth_tests

# A prefix of our own under the build folder; the first start creates it, which takes a while.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/win32/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts on a fresh prefix
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run-windows-tests: creating the wine prefix $WINEPREFIX" >&2
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w  # the prefix is complete once its server has written the registry and exited
fi
# Keep one wine server up between the test processes; it exits by itself once they are done.
# The first program run also starts wine's service processes, here rather than inside a test.
wineserver -p15 >/dev/null 2>&1 || true
wine build/win32/cli/quillfen.exe --version >/dev/null 2>&1 </dev/null

export QUILLFEN_WINDOWS_TESTS=1
export QUILLFEN_WIN32_DIR="$PWD/build/win32"
ctest --test-dir "$native_dir" -L windows --output-on-failure -j 4
if [ -n "$avs_include" ]; then
  ctest --test-dir "$native_dir" -R '^avisynth\.windows_dll\.win32_' --output-on-failure --no-tests=error
fi

# The core's own test suites (kernels, passes, pipeline, fast path) as the 32-bit build runs them.
if [ -f /usr/src/googletest/CMakeLists.txt ]; then
  ctest --preset win32 --no-tests=error
else
  echo "run-windows-tests: SKIPPED the test suites of the 32-bit build under wine: not installed:" \
       "googletest (the source that build compiles GoogleTest from)" >&2
fi
