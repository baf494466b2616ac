/*
 * Checks what basic_run says RUN would do once a tape has loaded, using a plain 64K array as the
 * machine's memory. run_over fills the array, records which stretches came from the tape, and asks
 * for a verdict with BASIC starting at 0x1001. The verdict depends on both the link word found
 * there and whether the tape's loading wrote it. The table compares the messages word for word, so
 * a change of wording in basic_run has to be made here too.
 */
#include "machine/basic_run.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace reelsmith {
namespace {

// Memory as reset leaves it (zeros), with `bytes` loaded from `first`.
struct Loaded {
  std::uint16_t first;
  std::vector<std::uint8_t> bytes;
};

// `written` stands for bytes the tape's code stored itself: they reach memory but not the list of
// loaded stretches. The loads come second, so they win where the two overlap.
BasicRun run_over(std::vector<Loaded> loads, std::vector<Loaded> written = {}) {
  auto memory = std::make_shared<std::array<std::uint8_t, 0x10000>>();
  BasicMemory m{[memory](std::uint16_t a) { return (*memory)[a]; }, {}};
  for (const Loaded& l : written)
    for (std::size_t i = 0; i < l.bytes.size(); ++i) (*memory)[l.first + i] = l.bytes[i];
  for (const Loaded& l : loads) {
    for (std::size_t i = 0; i < l.bytes.size(); ++i) (*memory)[l.first + i] = l.bytes[i];
    // The last address is inclusive, so a load needs at least one byte: 12 bytes from 0x0801 end
    // at 0x080C.
    m.loaded.push_back({l.first, static_cast<std::uint16_t>(l.first + l.bytes.size() - 1), {}, {}});
  }
  return basic_run(0x1001, m);
}

const std::vector<std::uint8_t> MACHINE_CODE = {0xA9, 0x2A, 0x8D, 0x00, 0x70, 0x4C, 0x05, 0x20};
// 10 PRINT "HI", linked for where it loads.
std::vector<std::uint8_t> print_hi(std::uint16_t at) {
  // The line takes 10 bytes with its closing zero, so at 0x1001 it links to 0x100B, where the two
  // zeros that end the program stand.
  const auto next = static_cast<std::uint16_t>(at + 10);
  return {static_cast<std::uint8_t>(next & 0xFF), static_cast<std::uint8_t>(next >> 8), 0x0A, 0x00,
          0x99, 0x22, 0x48, 0x49, 0x22, 0x00, 0x00, 0x00};
}

TEST(BasicRun, RunStartsTheTapesProgramWhereItsLinkWordsHighByteIsNotZero) {
  struct Case {
    const char* name;
    std::vector<Loaded> loads;
    std::vector<Loaded> written;
    BasicRun::End end;
    // `fix` stays empty where there is no advice to give: when the program runs, when nothing was
    // loaded, and when the line came from the tape's code.
    std::string what, fix;
  };
  const Case cases[] = {
      {"BASIC at 0x1001", {{0x1001, print_hi(0x1001)}}, {}, BasicRun::End::runs,
       "BASIC runs the program at 0x1001", ""},
      // The line number isn't read past the link word: a link alone runs.
      {"a link word alone", {{0x1001, {0x0B, 0x10}}}, {}, BasicRun::End::runs,
       "BASIC runs the program at 0x1001", ""},
      {"nothing loaded", {}, {}, BasicRun::End::ready,
       "RUN finds no BASIC program at 0x1001 (its link word is 0x0000) and BASIC shows READY.; "
       "the tape loaded no program",
       ""},
      {"machine code elsewhere", {{0x2000, MACHINE_CODE}}, {}, BasicRun::End::ready,
       "RUN finds no BASIC program at 0x1001 (its link word is 0x0000) and BASIC shows READY.; "
       "the tape's program loaded at 0x2000-0x2007",
       "to start it at its first byte, give -j 0x2000"},
      {"the C64's BASIC", {{0x0801, print_hi(0x0801)}}, {}, BasicRun::End::ready,
       "RUN finds no BASIC program at 0x1001 (its link word is 0x0000) and BASIC shows READY.; "
       "the tape's program is BASIC at 0x0801-0x080C, where the C64 keeps it",
       "BASIC here runs from 0x1001: give a PRG of BASIC saved at 0x1001 (on a C16 or Plus/4)"},
      // The low byte isn't read: 0x00FF ends the program as 0x0000 does.
      {"a link word of 0x00FF", {{0x1001, {0xFF, 0x00, 0x0A, 0x00, 0x00}}}, {}, BasicRun::End::ready,
       "RUN finds no BASIC program at 0x1001 (its link word is 0x00FF) and BASIC shows READY.; "
       "the tape's program loaded at 0x1001-0x1005",
       "to start it at its first byte, give -j 0x1001"},
      {"the longest stretch is named", {{0x0400, {1, 2}}, {0x3000, MACHINE_CODE}}, {},
       BasicRun::End::ready,
       "RUN finds no BASIC program at 0x1001 (its link word is 0x0000) and BASIC shows READY.; "
       "the tape's program loaded at 0x3000-0x3007",
       "to start it at its first byte, give -j 0x3000"},
      {"a line the tape's code wrote", {{0x2000, MACHINE_CODE}}, {{0x1001, print_hi(0x1001)}},
       BasicRun::End::not_loaded, "RUN finds a BASIC line at 0x1001 that the tape's loading didn't write",
       ""},
  };
  for (const Case& c : cases) {
    const BasicRun r = run_over(c.loads, c.written);
    EXPECT_EQ(r.end, c.end) << c.name;
    EXPECT_EQ(r.what, c.what) << c.name;
    EXPECT_EQ(r.fix, c.fix) << c.name;
  }
}

}  // namespace
}  // namespace reelsmith
