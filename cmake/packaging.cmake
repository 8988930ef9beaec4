# SPDX-License-Identifier: MIT
# Installation and packages: a .deb on Linux (cpack -G DEB), a .zip on Windows.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/release_notes.cmake)

set(VEXLORN_MAINTAINER "vexlorn developers <maintainers@vexlorn.invalid>"
  CACHE STRING "Maintainer of the Debian package, also named in its changelog")

if(WIN32)
  # The .zip holds the programs with a README for Windows users and the license, as text
  # files with Windows line ends.
  install(TARGETS vexlorn vexlorn-restore vexlorn-slice vexlorn-find vexlorn-diff
    RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/docs/windows-readme.txt
    ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
    @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
    DESTINATION .)
  # The vim plugin, for the user to copy into vimfiles\plugin (the README says so).
  install(FILES vim/plugin/vexlorn.vim DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "vexlorn-${PROJECT_VERSION}-windows-x86_64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # Debian's layout: a compressed manual page, the license as a machine-readable copyright
  # file, the changelog in Debian's format. gzip -9n stores no name or time, so that two
  # builds of the same sources give the same bytes.
  find_program(VEXLORN_GZIP gzip REQUIRED)
  set(doc_build_dir ${CMAKE_CURRENT_BINARY_DIR}/doc)
  file(MAKE_DIRECTORY ${doc_build_dir})

  vexlorn_write_debian_changelog("${VEXLORN_MAINTAINER}" ${doc_build_dir}/changelog)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
  string(REGEX REPLACE "\n+$" "" license_text "${license_text}")
  string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REPLACE "\n" "\n " license_text "${license_text}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${doc_build_dir}/copyright @ONLY)

  set(compressed_docs ${doc_build_dir}/changelog.gz)
  foreach(page vexlorn vexlorn-restore vexlorn-slice vexlorn-find vexlorn-diff)
    add_custom_command(OUTPUT ${doc_build_dir}/${page}.1.gz
      COMMAND ${VEXLORN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/${page}.1 > ${page}.1.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}.1
      WORKING_DIRECTORY ${doc_build_dir} VERBATIM)
    list(APPEND compressed_docs ${doc_build_dir}/${page}.1.gz)
    install(FILES ${doc_build_dir}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_command(OUTPUT ${doc_build_dir}/changelog.gz
    COMMAND ${VEXLORN_GZIP} -9nc changelog > changelog.gz
    DEPENDS ${doc_build_dir}/changelog
    WORKING_DIRECTORY ${doc_build_dir} VERBATIM)
  add_custom_target(vexlorn_docs ALL DEPENDS ${compressed_docs})

  install(TARGETS vexlorn vexlorn-restore vexlorn-slice vexlorn-find vexlorn-diff
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(completions_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES src/vexlorn.bash DESTINATION ${completions_dir} RENAME vexlorn)
  install(FILES restore/vexlorn-restore.bash DESTINATION ${completions_dir}
    RENAME vexlorn-restore)
  install(FILES slice/vexlorn-slice.bash DESTINATION ${completions_dir} RENAME vexlorn-slice)
  install(FILES find/vexlorn-find.bash DESTINATION ${completions_dir} RENAME vexlorn-find)
  install(FILES diff/vexlorn-diff.bash DESTINATION ${completions_dir} RENAME vexlorn-diff)
  # Where vim looks for the plugins of the system (Debian's vim packages among them).
  install(FILES vim/plugin/vexlorn.vim DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/plugin)
  install(FILES ${doc_build_dir}/copyright ${doc_build_dir}/changelog.gz README.md LICENSE
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME vexlorn)
set(CPACK_PACKAGE_VENDOR "vexlorn developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "vexlorn prints any file as a dump of its bytes in binary, octal, decimal or\n"
  "hexadecimal: sixteen bytes a line with offsets and a character column, or one\n"
  "unbroken line of bits. It streams in constant memory and reports read and write\n"
  "errors with a non-zero exit status. vexlorn-restore turns such a dump back into\n"
  "its bytes and refuses a damaged one with the line and column where it goes\n"
  "wrong. vexlorn-slice shows the lines of the dump that hold any part of a big\n"
  "file, vexlorn-find the lines that hold a pattern, and vexlorn-diff the lines\n"
  "where two files differ; vexlorn-restore --patch writes such lines, edited, or\n"
  "such a diff, checked, back in place.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEXLORN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

include(CPack)
