# SPDX-License-Identifier: MIT
# Cross-compiles vexlorn.exe for 64-bit Windows with mingw-w64, and runs what it builds
# under Wine. The -posix compilers are needed: GoogleTest wants std::mutex, which the
# win32 thread model lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
find_program(VEXLORN_MINGW_CXX ${mingw_prefix}-g++-posix)
if(NOT VEXLORN_MINGW_CXX)
  message(FATAL_ERROR "The Windows build needs mingw-w64's ${mingw_prefix}-g++-posix: "
    "apt-get install g++-mingw-w64-x86-64")
endif()
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXLORN_MINGW_CXX})
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests start through Wine, quietly, in a prefix of the build's own, by the one script that
# knows how to start it. Without Wine vexlorn.exe still builds; configure says that its
# tests do not.
find_program(VEXLORN_WINE NAMES wine)
if(VEXLORN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/run-under-wine ${CMAKE_BINARY_DIR}/wine-prefix)
endif()
