# The layers' rules for #include lines, checked on every build:
#
#   cmake -DSOURCE_DIR=<the src folder> -P check_layers.cmake
#
# Include roots make most wrong includes a compile error (lib/ sees only
# itself); what they can't tell apart, because the programs and the
# platform share one root, is refused here, naming the file:
#   - lib/: none of platform/ or programs/, no operating system's header, no
#     file opened, no C stdio, no std::filesystem, no console, no exit();
#     and inside it, each folder only itself and the folders below it that
#     it uses (LIB_USES_<folder> below): tape/ at the bottom, then novaload/
#     and cbm/, which don't see each other, then boot/, then audio/, then
#     machine/ (on tape/ and audio/), then reader/;
#   - platform/: only platform/ (and the systems' own headers);
#   - programs/common/: lib, platform/ and programs/common/;
#   - programs/<name>/: the same and its own folder; never another
#     program's files;
#   - anywhere: no "..", so that no file reaches round its root.
cmake_minimum_required(VERSION 3.22)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers.cmake: give -DSOURCE_DIR=<the src folder>")
endif()

set(LIB_FORBIDDEN_HEADERS
  fstream iostream filesystem stdio.h unistd.h fcntl.h windows.h io.h direct.h dirent.h)
# Calls and names that read or write files or the console, or end the process.
set(LIB_FORBIDDEN_NAMES
  fopen freopen fclose fread fwrite fseek fseeko ftell ftello rewind tmpfile FILE
  printf fprintf vprintf vfprintf puts fputs putchar fputc getchar fgetc fgets scanf fscanf perror
  std::cout std::cerr std::clog std::cin std::filesystem std::ifstream std::ofstream std::fstream
  exit _Exit quick_exit abort)

# The library's folders, bottom up, and the folders each one includes
# besides itself. A folder not named here is in no place of the order.
set(LIB_FOLDERS tape novaload cbm boot audio machine reader)
set(LIB_USES_tape)
set(LIB_USES_novaload tape)
set(LIB_USES_cbm tape)
set(LIB_USES_boot tape novaload cbm)
set(LIB_USES_audio tape)
set(LIB_USES_machine tape audio)
set(LIB_USES_reader tape novaload cbm boot audio machine)
list(TRANSFORM LIB_FOLDERS APPEND "/" OUTPUT_VARIABLE listed)
list(JOIN listed ", " LIB_FOLDERS_LISTED)

set(problems)
macro(refuse file what)
  list(APPEND problems "${file}: ${what}")
endmacro()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h.in)
list(SORT sources)
foreach(file ${sources})
  # Which layer the file is in, and the folders of programs/ it may include.
  if(file MATCHES "^lib/")
    set(layer lib)
    set(folder)
    if(file MATCHES "^lib/([^/]+)/")
      set(folder ${CMAKE_MATCH_1})
    endif()
    list(FIND LIB_FOLDERS "${folder}" known)
    if(known EQUAL -1)
      refuse(${file} "in none of the library's folders (${LIB_FOLDERS_LISTED})")
      continue()
    endif()
    # What the folder may include, and how the refusal says it.
    set(may ${LIB_USES_${folder}} ${folder})
    list(TRANSFORM may APPEND "/" OUTPUT_VARIABLE named)
    list(POP_BACK named last)
    if(named)
      list(JOIN named ", " named)
      set(named "${named} and ${last}")
    else()
      set(named ${last})
    endif()
  elseif(file MATCHES "^platform/")
    set(layer platform)
  elseif(file MATCHES "^programs/([^/]+)/")
    set(layer program)
    set(own ${CMAKE_MATCH_1})
  else()
    refuse(${file} "in none of lib/, platform/ and programs/<name>/")
    continue()
  endif()

  file(READ ${SOURCE_DIR}/${file} text)
  # Comments say what they like; only the code counts.
  string(REGEX REPLACE "//[^\n]*" "" code "${text}")
  string(REGEX MATCHALL "#[ \t]*include[ \t]*[<\"][^>\"\n]*[>\"]" includes "${code}")
  foreach(line ${includes})
    string(REGEX REPLACE "^#[ \t]*include[ \t]*([<\"])([^>\"\n]*)[>\"]$" "\\1;\\2" parts "${line}")
    list(GET parts 0 quote)
    list(GET parts 1 path)
    if(path MATCHES "(^|/)\\.\\.(/|$)")
      refuse(${file} "${line} reaches out of its folder")
      continue()
    endif()
    if(layer STREQUAL "lib")
      if(path MATCHES "^(platform|programs|lib)/")
        refuse(${file} "${line}: the format library includes nothing outside lib/")
      elseif(path MATCHES "^([^/]+)/" AND CMAKE_MATCH_1 IN_LIST LIB_FOLDERS
             AND NOT CMAKE_MATCH_1 IN_LIST may)
        refuse(${file} "${line}: ${folder}/ includes only ${named}")
      elseif(path MATCHES "^sys/")
        refuse(${file} "${line}: the format library talks to no operating system")
      else()
        list(FIND LIB_FORBIDDEN_HEADERS "${path}" forbidden)
        if(NOT forbidden EQUAL -1)
          refuse(${file} "${line}: the format library reads and writes no file and no console")
        endif()
      endif()
    elseif(layer STREQUAL "platform")
      if(quote STREQUAL "\"" AND NOT path MATCHES "^platform/")
        refuse(${file} "${line}: the platform includes only platform/")
      endif()
    else()
      if(path MATCHES "^lib/")
        refuse(${file} "${line}: the format library's headers are named from its own root (\"tape/tap.h\")")
      elseif(path MATCHES "^programs/([^/]+)/" AND NOT CMAKE_MATCH_1 STREQUAL "common"
             AND NOT CMAKE_MATCH_1 STREQUAL own)
        refuse(${file} "${line}: one program never includes another's files")
      endif()
    endif()
  endforeach()

  if(layer STREQUAL "lib")
    # Character and string literals may say anything, too.
    string(REGEX REPLACE "'([^'\\\\\n]|\\\\.)+'" "''" code "${code}")
    string(REGEX REPLACE "\"([^\"\\\\\n]|\\\\.)*\"" "\"\"" code "${code}")
    foreach(name ${LIB_FORBIDDEN_NAMES})
      string(REPLACE "::" "[ \t]*::[ \t]*" pattern "${name}")
      if(code MATCHES "(^|[^A-Za-z0-9_])${pattern}([^A-Za-z0-9_]|$)")
        refuse(${file} "uses ${name}: the format library opens no file and prints nothing itself")
      endif()
    endforeach()
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " listed)
  message(FATAL_ERROR "Includes across the layers (see cmake/check_layers.cmake):\n  ${listed}")
endif()
