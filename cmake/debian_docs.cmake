# The Debian package's two files in /usr/share/doc/reelsmith, made from the
# project's own: `changelog`, CHANGELOG.md in the format dpkg-parsechangelog
# reads (one entry a version, newest first), and `copyright`, LICENSE as a
# machine-readable copyright file. Run with cmake -P:
#
#   -DCHANGELOG=CHANGELOG.md -DLICENSE=LICENSE -DMAINTAINER="Name <address>"
#   -DYEARS=2026 -DOUT=<folder>
#
# CHANGELOG.md holds a "## <version> (<YYYY-MM-DD>)" heading a version and
# under it "- " items, their lines after the first indented by two spaces.

# "Thu, 17 Dec 2026 00:00:00 +0000" for 2026-12-17, the date a changelog
# entry's trailer line takes (RFC 5322); the weekday by Sakamoto's method.
function(rfc5322_date iso out)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" _ "${iso}")
  if(NOT CMAKE_MATCH_0)
    message(FATAL_ERROR "${CHANGELOG}: the date \"${iso}\" is not YYYY-MM-DD")
  endif()
  set(y ${CMAKE_MATCH_1})
  math(EXPR m "1${CMAKE_MATCH_2} - 100")
  math(EXPR d "1${CMAKE_MATCH_3} - 100")
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR i "${m} - 1")
  list(GET offsets ${i} offset)
  if(m LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR w "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${w} day)
  list(GET months ${i} month)
  if(d LESS 10)
    set(d 0${d})
  endif()
  set(${out} "${day}, ${d} ${month} ${CMAKE_MATCH_1} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# The lines of FILE as a list; list separators and the brackets that would
# stop a list splitting stand in for themselves until written out.
function(read_lines file out)
  file(READ "${file}" content)
  string(REPLACE ";" "@SEMICOLON@" content "${content}")
  string(REPLACE "[" "@OPEN@" content "${content}")
  string(REPLACE "]" "@CLOSE@" content "${content}")
  string(REGEX REPLACE "\n$" "" content "${content}")
  string(REPLACE "\n" ";" content "${content}")
  set(${out} "${content}" PARENT_SCOPE)
endfunction()

function(write_text file text)
  string(REPLACE "@SEMICOLON@" ";" text "${text}")
  string(REPLACE "@OPEN@" "[" text "${text}")
  string(REPLACE "@CLOSE@" "]" text "${text}")
  file(WRITE "${file}" "${text}")
endfunction()

# One version's entry closed: its trailer line under its items.
macro(close_entry)
  if(DEFINED version)
    rfc5322_date("${date}" when)
    string(APPEND debian "\n -- ${MAINTAINER}  ${when}\n")
  endif()
endmacro()

read_lines("${CHANGELOG}" lines)
set(debian "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) \\(([^)]+)\\)$")
    close_entry()
    set(version ${CMAKE_MATCH_1})
    set(date ${CMAKE_MATCH_2})
    if(NOT debian STREQUAL "")
      string(APPEND debian "\n")
    endif()
    string(APPEND debian "reelsmith (${version}) unstable; urgency=medium\n\n")
  elseif(DEFINED version AND line MATCHES "^- (.*)$")
    string(APPEND debian "  * ${CMAKE_MATCH_1}\n")
  elseif(DEFINED version AND line MATCHES "^  (.*)$")
    string(APPEND debian "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(NOT DEFINED version)
  message(FATAL_ERROR "${CHANGELOG}: no \"## <version> (<date>)\" heading")
endif()
close_entry()
write_text("${OUT}/changelog" "${debian}")

# The licence's text as the copyright file's License paragraph: its lines
# indented by one space, an empty line as " .".
read_lines("${LICENSE}" licence)
set(text "")
foreach(line IN LISTS licence)
  if(line STREQUAL "")
    string(APPEND text " .\n")
  else()
    string(APPEND text " ${line}\n")
  endif()
endforeach()
string(CONCAT copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: reelsmith\n"
  "\n"
  "Files: *\n"
  "Copyright: ${YEARS} the reelsmith authors\n"
  "License: Expat\n${text}")
write_text("${OUT}/copyright" "${copyright}")
