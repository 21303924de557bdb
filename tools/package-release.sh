#!/usr/bin/env bash
# Builds every artefact a user downloads, into build/release/:
#   Quillfen-VERSION.zip                    Quillfen.auf (win32 preset, stripped), the readme in
#                                           Japanese and English, the licence
#   quillfen-vapoursynth-win64-VERSION.zip  quillfen.dll (win64 preset, stripped), its readme, the
#                                           README and the licence
#   quillfen-avisynth-windows-VERSION.zip   quillfen_avisynth.dll for 64-bit (x64/, win64 preset) and
#                                           32-bit (x86/, win32 preset) AviSynth+, stripped, its
#                                           readme, the README and the licence
#   quillfen-linux-x86_64-VERSION.tar.gz    what cmake --install puts in a prefix from a native
#                                           release build: the command, its manual page, the
#                                           VapourSynth and AviSynth+ plug-ins, the README and the
#                                           licence (stripped)
#   SHA256SUMS                              the archives' SHA-256 (sha256sum -c SHA256SUMS)
# Needs the mingw-w64 cross compilers (g++-mingw-w64-i686, g++-mingw-w64-x86-64), VapourSynth's
# header (QUILLFEN_VAPOURSYNTH_INCLUDE, or pkg-config's vapoursynth) and AviSynth+'s
# (QUILLFEN_AVISYNTH_INCLUDE, or pkg-config's avisynth); a release without a plug-in is not made.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUILLFEN_JOBS:-8}
release=build/release

fail() { echo "package-release: $*" >&2; exit 1; }
for tool in i686-w64-mingw32-g++ x86_64-w64-mingw32-g++ sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done
include="${QUILLFEN_VAPOURSYNTH_INCLUDE:-$(pkg-config --variable=includedir vapoursynth 2>/dev/null || true)}"
[ -n "$include" ] && [ -f "$include/VapourSynth4.h" ] ||
  fail "VapourSynth4.h not found: set QUILLFEN_VAPOURSYNTH_INCLUDE, or PKG_CONFIG_PATH for pkg-config's vapoursynth"
avs_include="${QUILLFEN_AVISYNTH_INCLUDE:-$(pkg-config --variable=includedir avisynth 2>/dev/null || true)}"
[ -n "$avs_include" ] && [ -f "$avs_include/avisynth_c.h" ] ||
  fail "avisynth_c.h not found: set QUILLFEN_AVISYNTH_INCLUDE, or PKG_CONFIG_PATH for pkg-config's avisynth"

version=$(sed -n 's/^project(quillfen VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
rm -rf "$release"
mkdir -p "$release"

# A text file for Windows: CRLF line ends, and with bom=1 UTF-8's byte-order mark, so that Notepad
# shows the Japanese names.
windows_text() {  # SOURCE DESTINATION [bom]
  { [ "${3:-}" = bom ] && printf '\xef\xbb\xbf'; sed -e "s/@VERSION@/$version/" -e 's/$/\r/' "$1"; } >"$2"
}
zip_folder() {  # NAME: build/release/NAME/ into build/release/NAME.zip
  (cd "$release" && cmake -E tar cf "$1.zip" --format=zip "$1")
}

# The AviUtl plug-in.
cmake --preset win32 -DQUILLFEN_AVISYNTH_INCLUDE="$avs_include" >/dev/null
cmake --build --preset win32 -j "$jobs" --target quillfen_auf quillfen_avisynth
aviutl=Quillfen-$version
mkdir -p "$release/$aviutl"
i686-w64-mingw32-strip --strip-all -o "$release/$aviutl/Quillfen.auf" build/win32/Quillfen.auf
windows_text aviutl/release-readme.txt "$release/$aviutl/readme.txt" bom
windows_text LICENSE "$release/$aviutl/LICENSE.txt"
zip_folder "$aviutl"

# The 64-bit Windows VapourSynth plug-in.
cmake --preset win64 -DQUILLFEN_VAPOURSYNTH_INCLUDE="$include" -DQUILLFEN_AVISYNTH_INCLUDE="$avs_include" >/dev/null
cmake --build --preset win64 -j "$jobs" --target quillfen_vapoursynth quillfen_avisynth
vs=quillfen-vapoursynth-win64-$version
mkdir -p "$release/$vs"
x86_64-w64-mingw32-strip --strip-all -o "$release/$vs/quillfen.dll" build/win64/vapoursynth/quillfen.dll
windows_text vapoursynth/release-readme.txt "$release/$vs/readme.txt"
windows_text README.md "$release/$vs/README.md"
windows_text LICENSE "$release/$vs/LICENSE.txt"
zip_folder "$vs"

# The AviSynth+ plug-in, 64-bit and 32-bit.
avs=quillfen-avisynth-windows-$version
mkdir -p "$release/$avs/x64" "$release/$avs/x86"
x86_64-w64-mingw32-strip --strip-all -o "$release/$avs/x64/quillfen_avisynth.dll" build/win64/avisynth/quillfen_avisynth.dll
i686-w64-mingw32-strip --strip-all -o "$release/$avs/x86/quillfen_avisynth.dll" build/win32/avisynth/quillfen_avisynth.dll
windows_text avisynth/release-readme.txt "$release/$avs/readme.txt"
windows_text README.md "$release/$avs/README.md"
windows_text LICENSE "$release/$avs/LICENSE.txt"
zip_folder "$avs"

# Linux: a release build of the command and the plug-in alone, installed into a folder and packed.
linux=quillfen-linux-$(uname -m)-$version
cmake -S . -B build/release-linux -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_BUILD_TESTS=OFF \
  -DQUILLFEN_BUILD_BENCH=OFF -DQUILLFEN_VAPOURSYNTH_INCLUDE="$include" -DQUILLFEN_AVISYNTH_INCLUDE="$avs_include" >/dev/null
cmake --build build/release-linux -j "$jobs"
for plugin in vapoursynth/libquillfen.so avisynth/libquillfen_avisynth.so; do
  [ -f "build/release-linux/$plugin" ] || fail "build/release-linux/$plugin was not built"
done
cmake --install build/release-linux --prefix "$PWD/$release/$linux" >/dev/null
(cd "$release" && tar -czf "$linux.tar.gz" --owner=0 --group=0 "$linux")

(cd "$release" && sha256sum "$aviutl.zip" "$vs.zip" "$avs.zip" "$linux.tar.gz" >SHA256SUMS)
rm -rf "${release:?}/$aviutl" "${release:?}/$vs" "${release:?}/$avs" "${release:?}/$linux"
ls -l "$release"
