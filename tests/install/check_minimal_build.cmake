# A machine with a compiler, CMake and libpng alone: configure as if neither GoogleTest nor Google
# Benchmark were there, see it say so in one line each, and build the command.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -DCMAKE_CXX_COMPILER=${CXX}
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed without GoogleTest and Google Benchmark:\n${out}")
endif()
foreach(line "Tests: not built, GoogleTest was not found (Debian, Ubuntu: apt-get install libgtest-dev)"
             "Benchmarks: not built, Google Benchmark was not found")
  string(FIND "${out}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "configure did not say '${line}':\n${out}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}" --target quillfen -j 4
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the command did not build:\n${out}")
endif()
execute_process(COMMAND "${WORK_DIR}/cli/quillfen" --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^quillfen ")
  message(FATAL_ERROR "the command built without the tests does not run: ${status} ${version}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
