// The one way the format code and a run fail: the message travels up to the
// program's driver, which prints it and decides the exit status
// (run_to_status below, for reelsmith: 1). A failure may carry its cause as
// well, one line without its end, in the words of the system or of the
// check that refused (reelsmith's messages themselves are fixed and name no
// cause).
#pragma once

#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

namespace reelsmith {

class Failure : public std::runtime_error {
 public:
  // `text` is printed exactly as given; it carries its own line end(s).
  explicit Failure(std::string text, std::string cause = {})
      : std::runtime_error(std::move(text)), cause_(std::move(cause)) {}
  // Why, as "game.prg: No such file or directory"; empty when the message
  // says it all.
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

// A message printed "as a line".
inline Failure line_failure(const std::string& text) { return Failure(text + "\n"); }

// Runs the work of a whole run and turns its outcome into the exit status:
// "Done." and 0, or the one message (a Failure's, or "Out of memory") and 1.
// A failure's cause follows on `err`, as "<program>: <cause>".
inline int run_to_status(std::ostream& out, std::ostream& err, const char* program,
                         const std::function<void()>& work) {
  try {
    work();
  } catch (const Failure& failure) {
    out << failure.what() << std::flush;
    if (!failure.cause().empty()) err << program << ": " << failure.cause() << '\n' << std::flush;
    return 1;
  } catch (const std::bad_alloc&) {
    out << "Out of memory\n" << std::flush;
    return 1;
  }
  out << "Done.\n" << std::flush;
  return 0;
}

}  // namespace reelsmith
