# SPDX-License-Identifier: MIT
# Finds what the test suite needs. Sets VEXLORN_NO_TESTS_REASON when something is missing.
if(CMAKE_CROSSCOMPILING)
  # No prebuilt GoogleTest exists for the target: it is built from Debian's sources.
  set(VEXLORN_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources for cross builds")
  if(NOT EXISTS ${VEXLORN_GTEST_SOURCE}/CMakeLists.txt)
    set(VEXLORN_NO_TESTS_REASON
      "no GoogleTest sources at ${VEXLORN_GTEST_SOURCE} (apt-get install googletest)")
  elseif(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(VEXLORN_NO_TESTS_REASON "Wine was not found to run them (apt-get install wine)")
  endif()
else()
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    set(VEXLORN_NO_TESTS_REASON "GoogleTest was not found (apt-get install libgtest-dev)")
  endif()
endif()
