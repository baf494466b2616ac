// Many tapes at once: the files of a walk read side by side, each as it
// would be read alone, and what each gave written out in the walk's order.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/folder_walk.h"

namespace reelsmith {

// What one file gave: passed over (a file in a folder that is no tape), or
// the status of its reading and what it wrote to each stream alone.
struct TapeResult {
  bool passed_over = false;
  int status = 0;
  std::string output, errors;
  std::string verdict;  // the line its listing ends with, without the line end
};

struct CollectionSettings {
  std::vector<std::string> paths;
  unsigned jobs = 1;
  bool json = false;      // each tape's document, one a line
  bool verbose = false;   // each tape's whole listing
  bool progress = false;  // tapes done on the error stream, as they go
};

// The document of one tape on one line: the whitespace between its tokens
// goes, the strings stay as they are.
std::string compact_json(const std::string& document);

// Walks `s.paths`, reads each file with `read` (on up to `s.jobs` threads,
// as many files in hand at most) and writes the results in order, then the
// summary. Returns the worst status: 1 when any tape failed, else 3 when
// any is unchecked, else 0.
int inspect_collection(const CollectionSettings& s,
                       const std::function<TapeResult(const WalkedFile&)>& read,
                       std::ostream& out, std::ostream& err);

}  // namespace reelsmith
