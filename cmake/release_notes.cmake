# SPDX-License-Identifier: MIT
# Reads CHANGELOG.md at configure time: its newest entry must name the project's version,
# so that a release cannot forget it, and its entries become the Debian changelog.

set(changelog_md ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_md})
file(STRINGS ${changelog_md} changelog_lines ENCODING UTF-8)

set(version_heading "^## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
set(newest_version "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ")
    if(line MATCHES "${version_heading}")
      set(newest_version ${CMAKE_MATCH_1})
    endif()
    break()
  endif()
endforeach()
if(NOT newest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md: the newest entry must be \"## [${PROJECT_VERSION}] - "
    "YYYY-MM-DD\" for the project's version ${PROJECT_VERSION}; it names "
    "\"${newest_version}\". Add the entry, or bump project(VERSION).")
endif()

# The date of an entry in the form Debian's changelog wants: "Tue, 22 Dec 2026".
function(vexlorn_rfc2822_date year month day out)
  set(names_of_days Sat Sun Mon Tue Wed Thu Fri)
  set(names_of_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR m "${month}")
  math(EXPR d "${day}")
  math(EXPR y "${year}")
  if(m LESS 3)  # Zeller's congruence counts January and February with the year before
    math(EXPR m "${m} + 12")
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${d} + 13 * (${m} + 1) / 5 + ${y} % 100 + (${y} % 100) / 4 + \
    (${y} / 100) / 4 + 5 * (${y} / 100)) % 7")
  list(GET names_of_days ${weekday} day_name)
  math(EXPR month_index "${month} - 1")
  list(GET names_of_months ${month_index} month_name)
  set(${out} "${day_name}, ${day} ${month_name} ${year}" PARENT_SCOPE)
endfunction()

# Each "## [version] - date" entry becomes one Debian entry: its "- " items become "  * "
# items, their continuation lines follow indented, and each "### Group" heading opens a
# "  [ Group ]" block.
function(vexlorn_write_debian_changelog maintainer out_file)
  set(text "")
  set(open_entry "")
  foreach(line IN LISTS changelog_lines)
    if(line MATCHES "${version_heading}")
      if(open_entry)
        string(APPEND text "\n -- ${open_entry}\n\n")
      endif()
      vexlorn_rfc2822_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
      string(APPEND text "vexlorn (${CMAKE_MATCH_1}) unstable; urgency=medium\n")
      set(open_entry "${maintainer}  ${date} 00:00:00 +0000")
    elseif(NOT open_entry)
      continue()
    elseif(line MATCHES "^### (.*)$")
      string(APPEND text "\n  [ ${CMAKE_MATCH_1} ]\n")
    elseif(line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  +(.*)$")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(open_entry)
    string(APPEND text "\n -- ${open_entry}\n")
  endif()
  # Written only when its text changes, so that a configure leaves nothing to rebuild.
  file(WRITE ${out_file}.new "${text}")
  file(COPY_FILE ${out_file}.new ${out_file} ONLY_IF_DIFFERENT)
  file(REMOVE ${out_file}.new)
endfunction()
