# check_layers.cmake on small trees, one file each beside a tree that
# passes: every wrong include is refused with the file's name, and what
# the layers allow passes.
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.22)

# A tree that keeps every rule: a program includes its own files, the
# common part, the platform and the library; a folder of the library
# includes those below it that it uses; the library names file I/O only in
# comments and strings. The check reads the files as text, so they
# need not compile (and hold no ';', which would split CMake's lists).
set(GOOD_TREE
  "lib/tape/tap.h|#include <cstdint>\n#include \"tape/bytes.h\"\n"
  "lib/tape/tap.cpp|// fopen() is the caller's business, as is std::cout.\nconst char* why = \"no FILE here\"\nchar quote = '\"'\nint printf_count = 0\n"
  "lib/tape/bytes.cpp|#include <cstdio>\nvoid f(char* t) { std::snprintf(t, 4, \"%d\", 1) }\n"
  "lib/cbm/rom_reader.h|#include \"tape/symbols.h\"\n#include \"cbm/rom_timing.h\"\n"
  "lib/boot/boot_section.cpp|#include \"cbm/cbm.h\"\n#include <novaload/novaload.h>\n#include \"tape/prg.h\"\n"
  "lib/reader/tape_reading.h|#include \"boot/boot_section.h\"\n#include \"audio/pulses.h\"\n#include \"cbm/rom_reader.h\"\n#include \"novaload/novaload_reader.h\"\n"
  "lib/machine/machine.h|#include \"machine/tape_deck.h\"\n#include \"audio/pulses.h\"\n#include \"tape/tap.h\"\n#include <chips/m6502.h>\n"
  "platform/input_file_posix.cpp|#include <fcntl.h>\n#include \"platform/input_file.h\"\n"
  "programs/common/paths.cpp|#include \"programs/common/paths.h\"\n#include \"tape/tap.h\"\n#include \"platform/input_file.h\"\n"
  "programs/reelsmith/driver.cpp|#include \"programs/reelsmith/driver.h\"\n#include \"programs/common/paths.h\"\n#include <filesystem>\n"
  "programs/reelsmith-wav/wav_driver.cpp|#include \"programs/reelsmith-wav/wav_driver.h\"\n#include \"audio/render.h\"\n")

# name | file added to the good tree | its text | what the refusal says
set(CASES
  "program-to-program|programs/reelsmith-wav/x.cpp|#include \"programs/reelsmith/driver.h\"\n|one program never includes another's files"
  "program-to-program-angle|programs/reelsmith-inspect/x.cpp|#include <programs/reelsmith-wav/wav_driver.h>\n|one program never includes another's files"
  "common-to-program|programs/common/x.cpp|#include \"programs/reelsmith/driver.h\"\n|one program never includes another's files"
  "lib-to-platform|lib/audio/x.cpp|#include \"platform/input_file.h\"\n|includes nothing outside lib/"
  "lib-to-program|lib/reader/x.h|#  include \"programs/common/paths.h\"\n|includes nothing outside lib/"
  "tape-up|lib/tape/x.h|#include \"reader/classifier.h\"\n|tape/ includes only tape/"
  "cbm-to-novaload|lib/cbm/x.cpp|#include \"novaload/novaload.h\"\n|cbm/ includes only tape/ and cbm/"
  "novaload-up-angle|lib/novaload/x.cpp|#include <boot/boot_section.h>\n|novaload/ includes only tape/ and novaload/"
  "boot-to-reader|lib/boot/x.cpp|#include \"reader/tape_model.h\"\n|boot/ includes only tape/, novaload/, cbm/ and boot/"
  "audio-to-reader|lib/audio/x.h|#include \"reader/tape_model.h\"\n|audio/ includes only tape/ and audio/"
  "machine-to-reader|lib/machine/x.cpp|#include \"reader/tape_model.h\"\n|machine/ includes only tape/, audio/ and machine/"
  "lib-folder-out-of-order|lib/extra/x.h|#include \"tape/tap.h\"\n|in none of the library's folders"
  "lib-os-header|lib/tape/x.cpp|#include <sys/mman.h>\n|talks to no operating system"
  "lib-stream-header|lib/tape/x.cpp|#include <fstream>\n|reads and writes no file"
  "lib-fopen|lib/audio/x.cpp|void f() { auto* f = std::fopen(\"a\", \"rb\") }\n|uses fopen"
  "lib-file|lib/audio/x.cpp|void f(FILE* file)\n|uses FILE"
  "lib-printf|lib/reader/x.cpp|void f() { printf(\"%d\", 1) }\n|uses printf"
  "lib-cout|lib/reader/x.cpp|void f() { std :: cout << 1 }\n|uses std::cout"
  "lib-filesystem|lib/reader/x.cpp|bool f() { return std::filesystem::exists(\"a\") }\n|uses std::filesystem"
  "lib-exit|lib/tape/x.cpp|void f() { std::exit(1) }\n|uses exit"
  "platform-to-lib|platform/x.cpp|#include \"tape/tap.h\"\n|the platform includes only platform/"
  "up-and-round|programs/reelsmith/x.cpp|#include \"../reelsmith-wav/wav_driver.h\"\n|reaches out of its folder"
  "lib-by-its-folder|programs/reelsmith/x.cpp|#include \"lib/tape/tap.h\"\n|named from its own root"
  "outside-the-layers|tools/x.cpp|int x\n|in none of lib/, platform/ and programs/<name>/")

function(write_tree root)
  file(REMOVE_RECURSE ${root})
  foreach(entry ${ARGN})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 path)
    list(GET entry 1 text)
    string(REPLACE "\\n" "\n" text "${text}")
    file(WRITE ${root}/${path} "${text}")
  endforeach()
endfunction()

function(check root result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${status} PARENT_SCOPE)
  # CMake wraps a message to the width its file's path leaves, so every
  # run of whitespace counts as one space: a refusal reads the same
  # wherever the build folder sits.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}${err}")
  set(${output} "${flat}" PARENT_SCOPE)
endfunction()

set(failures 0)
write_tree(${WORK}/good ${GOOD_TREE})
check(${WORK}/good status output)
if(NOT status EQUAL 0)
  message(SEND_ERROR "the good tree is refused:\n${output}")
  math(EXPR failures "${failures} + 1")
endif()

foreach(case ${CASES})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 path)
  list(GET fields 2 text)
  list(GET fields 3 expected)
  write_tree(${WORK}/${name} ${GOOD_TREE} "${path}|${text}")
  check(${WORK}/${name} status output)
  string(FIND "${output}" "${path}: " named)
  string(FIND "${output}" "${expected}" said)
  if(status EQUAL 0 OR named EQUAL -1 OR said EQUAL -1)
    message(SEND_ERROR "${name}: ${path} not refused with \"${expected}\" (status ${status}):\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
  # The refusal names the bad file only.
  foreach(entry ${GOOD_TREE})
    string(REGEX REPLACE "[|].*" "" good "${entry}")
    string(FIND "${output}" "${good}: " named)
    if(NOT named EQUAL -1)
      message(SEND_ERROR "${name}: ${good} refused too:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()
