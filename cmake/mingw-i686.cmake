# Cross build for 32-bit Windows with Debian's mingw-w64 i686 compilers (g++-mingw-w64-i686):
# the plug-in Quillfen.auf, quillfen.exe and their tests under wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUILLFEN_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 cross compilers")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
