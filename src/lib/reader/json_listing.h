// The model of a tape (tape_model.h) as one JSON document, format 1: what
// reelsmith-inspect --json writes, and the page reads. Its keys, in order,
// are documented in docs/json.md and in man reelsmith-inspect.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "reader/tape_model.h"

namespace reelsmith {

inline constexpr int JSON_FORMAT = 1;

class JsonDocument;

// The document written as the reading goes, the tape in the file the user
// named `file`: each block as it is read, so that a tape of any length takes
// no more memory than its runs of what is no block. Those, and the
// header's faults, come after the blocks and wait for the verdict.
class JsonListing : public TapeListener {
 public:
  JsonListing(std::ostream& out, std::string file, bool recording);
  ~JsonListing() override;

  void tap_header(const TapHeader& header) override;
  void recording_header(const RecordingHeader& header) override;
  void block(const Block& b) override;
  void run(const Run& r) override { runs_.push_back(r); }
  // The rest of the document, from the end of its blocks.
  void finish(const Verdict& verdict);

 private:
  void begin(const TapHeader* tap, const RecordingHeader* header);

  std::unique_ptr<JsonDocument> document_;
  std::string file_;
  bool recording_;
  bool begun_ = false;
  std::vector<Run> runs_;
  std::vector<Finding> header_findings_;
};

// Writes `model`, the tape in the file the user named `file`, at once.
void write_json(std::ostream& out, const std::string& file, const TapeModel& model);

}  // namespace reelsmith
