#include "machine/basic_run.h"

#include "tape/bytes.h"

namespace reelsmith {

namespace {

// The shortest line: its link word, its line number and the 0 that ends
// its text.
constexpr std::uint16_t SHORTEST_LINE = 5;

std::string hex4(std::uint32_t v) { return "0x" + to_hex(v, 4); }

std::uint16_t word_at(const BasicMemory& m, std::uint16_t at) {
  return static_cast<std::uint16_t>(m.peek(at) | m.peek(static_cast<std::uint16_t>(at + 1)) << 8);
}

bool loaded_at(const BasicMemory& m, std::uint16_t a) {
  for (const LoadedRange& r : m.loaded)
    if (a >= r.first && a <= r.last) return true;
  return false;
}

// The tape's program: the longest stretch its loading wrote.
const LoadedRange* loaded_program(const BasicMemory& m) {
  const LoadedRange* best = nullptr;
  for (const LoadedRange& r : m.loaded)
    if (!best || r.last - r.first > best->last - best->first) best = &r;
  return best;
}

// BASIC text at the stretch's start: a first line whose link word points
// past its head, within the stretch, just after its ending 0.
bool is_basic_text(const BasicMemory& m, const LoadedRange& s) {
  if (s.last - s.first + 1 < SHORTEST_LINE + 2) return false;
  const std::uint16_t link = word_at(m, s.first);
  return link >= s.first + SHORTEST_LINE && link <= s.last &&
         m.peek(static_cast<std::uint16_t>(link - 1)) == 0;
}

BasicRun no_program(std::uint16_t start, const BasicMemory& m) {
  BasicRun r;
  r.end = BasicRun::End::ready;
  r.what = "RUN finds no BASIC program at " + hex4(start) + " (its link word is " +
           hex4(word_at(m, start)) + ") and BASIC shows READY.";
  const LoadedRange* program = loaded_program(m);
  if (!program) {
    r.what += "; the tape loaded no program";
    return r;
  }
  const std::string where = hex4(program->first) + "-" + hex4(program->last);
  if (is_basic_text(m, *program)) {
    r.what += "; the tape's program is BASIC at " + where +
              (program->first == C64_BASIC_START ? ", where the C64 keeps it" : "");
    r.fix = "BASIC here runs from " + hex4(start) + ": give a PRG of BASIC saved at " + hex4(start) +
            " (on a C16 or Plus/4)";
    return r;
  }
  r.what += "; the tape's program loaded at " + where;
  r.fix = "to start it at its first byte, give -j " + hex4(program->first);
  return r;
}

}  // namespace

BasicRun basic_run(std::uint16_t start, const BasicMemory& m) {
  // RUN steps into the first line by its link word's high byte alone: 0 is
  // the end of the program, anything else a line it runs.
  const auto high = static_cast<std::uint16_t>(start + 1);
  if (m.peek(high) == 0) return no_program(start, m);
  BasicRun r;
  if (!loaded_at(m, high)) {
    r.end = BasicRun::End::not_loaded;
    r.what = "RUN finds a BASIC line at " + hex4(start) + " that the tape's loading didn't write";
    return r;
  }
  r.end = BasicRun::End::runs;
  r.what = "BASIC runs the program at " + hex4(start);
  return r;
}

}  // namespace reelsmith
