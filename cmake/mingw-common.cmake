# What the Windows cross builds share; mingw-i686.cmake and mingw-x86_64.cmake set the processor and
# the compilers' triplet (QUILLFEN_MINGW_PREFIX) and include this.
#
# The posix flavour of the compilers is used because the command-line host runs worker threads
# (std::thread); its thread library is linked statically like libgcc and libstdc++, so neither the
# plug-in nor the executable needs any DLL beyond those of Windows itself.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${QUILLFEN_MINGW_PREFIX}-gcc-posix ${QUILLFEN_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QUILLFEN_MINGW_PREFIX}-g++-posix ${QUILLFEN_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QUILLFEN_MINGW_PREFIX}-windres)
find_program(QUILLFEN_OBJDUMP NAMES ${QUILLFEN_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLFEN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables built here run under wine when cmake or ctest starts them.
find_program(QUILLFEN_WINE NAMES wine)
if(QUILLFEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLFEN_WINE})
endif()

# No libgcc_s, libstdc++ or libwinpthread DLLs: everything but the system libraries is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
