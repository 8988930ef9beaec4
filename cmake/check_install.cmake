# SPDX-License-Identifier: MIT
# Installs a build into a fresh prefix, checks that every file a user needs is there, and
# runs the installed programs: vexlorn dumps a small file, vexlorn-restore turns the dump
# back into it, vexlorn-slice shows its lines, vexlorn-find and vexlorn-diff say what they
# find. Called by CTest with BUILD_DIR, PREFIX, INPUT, EXPECTED (the dump), PROGRAM, RESTORE,
# SLICE, FIND and DIFF (relative to the prefix), FILES (more paths relative to the prefix)
# and EMULATOR, lists joined by '|'.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
string(REPLACE "|" ";" files "${FILES}")
foreach(path IN LISTS files PROGRAM RESTORE SLICE FIND DIFF)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${PREFIX}/${path}")
  endif()
endforeach()

string(REPLACE "|" ";" launcher "${EMULATOR}")
execute_process(COMMAND ${launcher} "${PREFIX}/${PROGRAM}" "${INPUT}" 16
  RESULT_VARIABLE status OUTPUT_VARIABLE output)
file(READ "${EXPECTED}" expected)
string(REPLACE "\r\n" "\n" plain_output "${output}")
string(FIND "${plain_output}" "${expected}" at)
if(NOT status EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "the installed vexlorn gave status ${status} and:\n${output}")
endif()

set(dump "${PREFIX}/check.txt")
set(restored "${PREFIX}/check.bin")
file(WRITE "${dump}" "${output}")
execute_process(COMMAND ${launcher} "${PREFIX}/${RESTORE}" -o "${restored}" "${dump}"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${INPUT}" "${restored}"
  RESULT_VARIABLE different)
if(NOT status EQUAL 0 OR different)
  message(FATAL_ERROR "the installed vexlorn-restore gave status ${status}: ${errors}")
endif()

execute_process(COMMAND ${launcher} "${PREFIX}/${SLICE}" "${INPUT}" 16 0
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(REPLACE "\r\n" "\n" plain_output "${output}")
if(NOT status EQUAL 0 OR NOT plain_output STREQUAL expected)
  message(FATAL_ERROR "the installed vexlorn-slice gave status ${status} and:\n${output}${errors}")
endif()

execute_process(COMMAND ${launcher} "${PREFIX}/${FIND}" --count "${INPUT}" 16 "e"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed vexlorn-find gave status ${status} and:\n${output}${errors}")
endif()
execute_process(COMMAND ${launcher} "${PREFIX}/${DIFF}" "${INPUT}" "${INPUT}" 16
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "the installed vexlorn-diff gave status ${status} and:\n${output}${errors}")
endif()
