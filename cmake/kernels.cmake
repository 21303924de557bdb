# Kernel sources. Each kind of kernel keeps its forms in <kind>_c.cpp and one file for each vector
# set that has forms of it (<kind>_sse2.cpp, <kind>_avx2.cpp, ...). quillfen_kernel_sources adds a
# kind's files to a target: the portable one always, a set's file where this build targets an x86
# processor and the file exists, each set's file built with that set's flags and nothing else, so
# that no wider instruction leaks into generic code.
#
#   quillfen_kernel_sources(TARGET quillfen_core KIND pixel_kernels)
#
# QUILLFEN_X86_KERNELS (the one macro meaning "x86 kernels are built here") is defined for the
# whole core, and with it for everything that links the core, where this is true.

# QUILLFEN_PORTABLE_KERNELS builds the portable twins alone on x86 too, as a build for another
# processor has them: every set then gets the twins.
option(QUILLFEN_PORTABLE_KERNELS "Build only the portable kernels, even for an x86 processor" OFF)
set(quillfen_x86_kernels OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$" AND NOT QUILLFEN_PORTABLE_KERNELS)
  set(quillfen_x86_kernels ON)
endif()

# The vector sets of cpu/cpu.h in ascending order (the kernel check runs once for each), and every
# set a kind's file may be named after, with its flags.
set(quillfen_cpu_sets c sse2 avx2)

# The file sets in ascending order and their flags. sse and sse3 are the two columns of wavelet_ops; a
# new set adds one line here (its name and flags) besides its processor module.
set(quillfen_kernel_sets sse sse2 sse3 avx2)
set(quillfen_kernel_flags_sse "-msse2")
set(quillfen_kernel_flags_sse2 "-msse2")
set(quillfen_kernel_flags_sse3 "-msse3")
set(quillfen_kernel_flags_avx2 "-mavx2;-mfma")

function(quillfen_kernel_sources)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;KIND" "")
  set(c_file ${CMAKE_CURRENT_SOURCE_DIR}/${arg_KIND}_c.cpp)
  if(EXISTS ${c_file})
    target_sources(${arg_TARGET} PRIVATE ${c_file})
  endif()
  if(NOT quillfen_x86_kernels)
    return()
  endif()
  foreach(set ${quillfen_kernel_sets})
    set(file ${CMAKE_CURRENT_SOURCE_DIR}/${arg_KIND}_${set}.cpp)
    if(EXISTS ${file})
      target_sources(${arg_TARGET} PRIVATE ${file})
      set_property(SOURCE ${file} TARGET_DIRECTORY ${arg_TARGET} APPEND PROPERTY COMPILE_OPTIONS
                   ${quillfen_kernel_flags_${set}})
    endif()
  endforeach()
endfunction()
