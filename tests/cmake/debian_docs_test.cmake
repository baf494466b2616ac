# debian_docs.cmake, which makes the Debian package's changelog and
# copyright: the project's CHANGELOG.md opens with the version in
# project(VERSION), a small changelog comes out in dpkg's format byte for
# byte (the weekday of each date, ';' and brackets kept, an item's later
# lines), the licence's empty lines become " .", and a heading with a date
# that is no date is refused.
#
#   cmake -DSCRIPT=<debian_docs.cmake> -DSOURCE=<project folder> -DVERSION=<x.y>
#         -DWORK=<scratch folder> -P debian_docs_test.cmake
cmake_minimum_required(VERSION 3.22)

set(MAINTAINER "A Maintainer <a@example.org>")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# run(<changelog> <licence> <out> <result variable>)
function(run changelog licence out result)
  file(MAKE_DIRECTORY "${out}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${changelog} -DLICENSE=${licence} "-DMAINTAINER=${MAINTAINER}"
            -DYEARS=2026 -DOUT=${out} -P ${SCRIPT}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result} ${status} PARENT_SCOPE)
  set(${result}_OUTPUT "${output}" PARENT_SCOPE)
endfunction()

function(expect_file file expected)
  file(READ "${file}" actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${file} is\n${actual}\nnot\n${expected}")
  endif()
endfunction()

# The project's own: the newest entry is the version the package carries.
run("${SOURCE}/CHANGELOG.md" "${SOURCE}/LICENSE" "${WORK}/project" status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "CHANGELOG.md doesn't convert: ${status_OUTPUT}")
endif()
file(READ "${WORK}/project/changelog" project)
string(REGEX MATCH "^[^\n]*" first "${project}")
if(NOT first STREQUAL "reelsmith (${VERSION}) unstable; urgency=medium")
  message(FATAL_ERROR "CHANGELOG.md's newest entry is \"${first}\", not version ${VERSION} of project(VERSION)")
endif()

# Two versions: 1 Mar 2027 is a Monday, 28 Feb 2024 a Wednesday (January
# and February count in the year before).
file(WRITE "${WORK}/CHANGELOG.md" [=[
# Changelog

Words before the first version are no entry.

## 1.1 (2027-03-01)

- reelsmith: one item; a second clause [in brackets]
  on two lines.
- another item.

## 1.0 (2024-02-28)

- the first.
]=])
file(WRITE "${WORK}/LICENSE" "MIT License\n\nCopyright (c) someone\n\nText; more text.\n")
run("${WORK}/CHANGELOG.md" "${WORK}/LICENSE" "${WORK}/small" status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the small changelog doesn't convert: ${status_OUTPUT}")
endif()
expect_file("${WORK}/small/changelog" [=[
reelsmith (1.1) unstable; urgency=medium

  * reelsmith: one item; a second clause [in brackets]
    on two lines.
  * another item.

 -- A Maintainer <a@example.org>  Mon, 01 Mar 2027 00:00:00 +0000

reelsmith (1.0) unstable; urgency=medium

  * the first.

 -- A Maintainer <a@example.org>  Wed, 28 Feb 2024 00:00:00 +0000
]=])
expect_file("${WORK}/small/copyright" [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: reelsmith

Files: *
Copyright: 2026 the reelsmith authors
License: Expat
 MIT License
 .
 Copyright (c) someone
 .
 Text; more text.
]=])

file(WRITE "${WORK}/bad.md" "## 1.2 (soon)\n\n- an item.\n")
run("${WORK}/bad.md" "${WORK}/LICENSE" "${WORK}/bad" status)
# CMake wraps a message to the width left by the script's path, so the
# words are compared with every run of whitespace as one space.
string(REGEX REPLACE "[ \t\r\n]+" " " said "${status_OUTPUT}")
if(status EQUAL 0 OR NOT said MATCHES "the date \"soon\" is not YYYY-MM-DD")
  message(FATAL_ERROR "a heading dated \"soon\" was taken: ${status} ${status_OUTPUT}")
endif()
message(STATUS "the Debian changelog and copyright come out as dpkg reads them")
