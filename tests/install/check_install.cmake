# cmake --install into a fresh prefix: the command (stripped), its manual page, the licence and the
# README; the VapourSynth plug-in (stripped) where the build has it.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()
include(GNUInstallDirs)
set(expected ${CMAKE_INSTALL_BINDIR}/quillfen ${CMAKE_INSTALL_MANDIR}/man1/quillfen.1
             ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillfen/LICENSE ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillfen/README.md)
set(binaries ${CMAKE_INSTALL_BINDIR}/quillfen)
if(EXISTS "${BUILD_DIR}/vapoursynth/libquillfen.so")
  list(APPEND expected lib/vapoursynth/libquillfen.so)
  list(APPEND binaries lib/vapoursynth/libquillfen.so)
endif()
foreach(f ${expected})
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "cmake --install left out ${f}; it installed:\n${out}")
  endif()
endforeach()

# Stripped: no symbol table and no debug information, which the build's own copy has.
foreach(f ${binaries})
  execute_process(COMMAND readelf -S "${PREFIX}/${f}" OUTPUT_VARIABLE sections RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf cannot read ${PREFIX}/${f}")
  endif()
  if(sections MATCHES "\\.debug_info|\\.symtab")
    message(FATAL_ERROR "${f} is installed unstripped:\n${sections}")
  endif()
endforeach()

# The manual page: the command's options, and it reads without a warning from groff where groff is.
file(READ "${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/quillfen.1" page)
foreach(part ".TH QUILLFEN 1" ".SH SYNOPSIS" ".SH OPTIONS" "\\-\\-threads" ".SH EXIT STATUS" "-map 1:a")
  string(FIND "${page}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "quillfen.1 lacks '${part}'")
  endif()
endforeach()
find_program(groff groff)
if(groff)
  execute_process(COMMAND ${groff} -man -Tutf8 -K utf8 -ww -z "${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/quillfen.1"
                  ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff finds fault with quillfen.1:\n${warnings}")
  endif()
endif()
