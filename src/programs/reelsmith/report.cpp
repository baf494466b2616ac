/*
 * Prints the run's settings as a table, followed by one line per PRG. The helpers each choose the
 * text of one row and test unbootable first, as such a tape carries no boot section to describe.
 * The found field and jump address must already be completed.
 */
#include "programs/reelsmith/report.h"

#include <cstdio>

#include "programs/reelsmith/names.h"

namespace reelsmith {

namespace {

std::string header_source(const RunSettings& s) {
  if (s.unbootable) return "(none)";
  return s.header_name ? *s.header_name : "(built-in)";
}

std::string loader_source(const RunSettings& s) {
  if (s.unbootable) return "(none)";
  return s.loader_name ? *s.loader_name : "(built-in)";
}

std::string found_text(const RunSettings& s) {
  if (s.unbootable) return "(none)";
  const auto& f = s.found_field;
  if (found_field_length(f.data()) == 0) return "(from header)";
  std::string text(1, '"');
  // The whole field is quoted, not just its found_field_length characters.
  text.append(f.begin(), f.end());
  text.push_back('"');
  return text;
}

std::string start_mode(const RunSettings& s) {
  if (s.unbootable) return "(none)";
  if (s.jump_address != 0) {
    char text[32];
    // Address 2064 prints as "JMP 0x0810 (2064)"; the longest result, for 65535, fits the buffer
    // easily.
    std::snprintf(text, sizeof text, "JMP 0x%0*X (%d)", 4, static_cast<unsigned>(s.jump_address),
                  static_cast<int>(s.jump_address));
    return text;
  }
  return s.loader_name ? "handled by custom loader" : "Basic RUN";
}

}  // namespace

void print_report(const RunSettings& s, std::ostream& out) {
  out << "TAP name     : " << s.tap_name.value_or("") << "\n"
      << "Header       : " << header_source(s) << "\n"
      << "Loader       : " << loader_source(s) << "\n"
      << "Found        : " << found_text(s) << "\n"
      << "Start mode   : " << start_mode(s) << "\n";
  // Relies on block_names having an entry for each PRG.
  for (std::size_t k = 0; k < s.prg_names.size(); ++k)
    out << "Novaload prg : " << s.prg_names[k] << " (name: " << s.block_names[k] << ")\n";
  out << "\n";
}

}  // namespace reelsmith
