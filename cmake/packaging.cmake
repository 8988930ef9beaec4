# Installation and packages: a .deb on Linux (cpack -G DEB), a .zip on Windows.
include(GNUInstallDirs)

if(WIN32)
  # The .zip holds the program and its README side by side.
  install(TARGETS vexlorn RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "vexlorn-${PROJECT_VERSION}-windows-x86_64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS vexlorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES docs/vexlorn.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR DEB)
endif()

set(VEXLORN_MAINTAINER "vexlorn developers <maintainers@vexlorn.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME vexlorn)
set(CPACK_PACKAGE_VENDOR "vexlorn developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "vexlorn prints any file as a dump of its bytes in binary, octal, decimal or\n"
  "hexadecimal: sixteen bytes a line with offsets and a character column, or one\n"
  "unbroken line of bits. It streams in constant memory and reports read and write\n"
  "errors with a non-zero exit status.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEXLORN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

include(CPack)
