# SPDX-License-Identifier: MIT
# Installs a build into a fresh prefix and runs the installed program on a small file.
# Called by CTest with BUILD_DIR, PREFIX, INPUT, EXPECTED, PROGRAM (relative to the prefix),
# an optional MAN_PAGE (relative to the prefix) and EMULATOR (words joined by '|').
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
if(MAN_PAGE AND NOT EXISTS "${PREFIX}/${MAN_PAGE}")
  message(FATAL_ERROR "no manual page at ${PREFIX}/${MAN_PAGE}")
endif()

string(REPLACE "|" ";" launcher "${EMULATOR}")
execute_process(COMMAND ${launcher} "${PREFIX}/${PROGRAM}" "${INPUT}" 16
  RESULT_VARIABLE status OUTPUT_VARIABLE output)
file(READ "${EXPECTED}" expected)
string(REPLACE "\r\n" "\n" output "${output}")
string(FIND "${output}" "${expected}" at)
if(NOT status EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "the installed program gave status ${status} and:\n${output}")
endif()
