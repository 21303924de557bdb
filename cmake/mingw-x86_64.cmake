# Cross build for 64-bit Windows with Debian's mingw-w64 x86_64 compilers (g++-mingw-w64-x86-64):
# the VapourSynth plug-in quillfen.dll and the loader that checks it under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILLFEN_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 cross compilers")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
