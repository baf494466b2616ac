// The examples of the documents, as cram tests have them: in an indented
// code block, a line `$ COMMAND` and after it the lines the command prints,
// up to the next `$ ` line or the end of the block (blank lines inside the
// block are output too; those at its end are not). In those lines `...`
// alone stands for any number of lines, and a line ending in ` (re)` is a
// regular expression (ECMAScript) for the whole line. The convention is
// described in docs/development.md.
#pragma once

#include <string>
#include <vector>

namespace reelsmith::docs {

struct Example {
  int line = 0;  // of the `$ ` line, from 1
  std::string command;
  std::vector<std::string> shown;  // the lines after it, on lines line+1, line+2, ...
};

std::vector<Example> examples_in(const std::string& markdown);

// The lines of a program's output, without the blank lines at its end, which
// a document can't show.
std::vector<std::string> output_lines(const std::string& output);

// A unified diff of what `example` shows (its lines numbered as in the
// document `doc`) against what the command printed; empty when the printed
// lines are those shown.
std::string output_diff(const std::string& doc, const Example& example,
                        const std::vector<std::string>& printed);

}  // namespace reelsmith::docs
