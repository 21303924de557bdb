#!/usr/bin/env bash
# Packs the release: Quillfen.auf from the win32 preset (the build the tests check, with its symbols
# stripped), the readme in Japanese and English and the licence, into build/release/Quillfen-VERSION.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target quillfen_auf

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)
stage=build/release/Quillfen-$version
rm -rf "$stage" "$stage.zip"
mkdir -p "$stage"
i686-w64-mingw32-strip --strip-all -o "$stage/Quillfen.auf" build/win32/Quillfen.auf
# The readme for Windows: CRLF line ends, UTF-8 with a byte-order mark so Notepad shows the names.
{
  printf '\xef\xbb\xbf'
  sed -e "s/@VERSION@/$version/" -e 's/$/\r/' host/windows/release-readme.txt
} >"$stage/readme.txt"
# The licence as a text file Notepad opens with a double click.
sed -e 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
(cd build/release && cmake -E tar cf "Quillfen-$version.zip" --format=zip "Quillfen-$version")
echo "build/release/Quillfen-$version.zip"
