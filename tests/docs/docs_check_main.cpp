// docs_check examples --source DIR --program PATH... [--shared-fixture PATH...] [--keep] [DOC...]
// docs_check messages --source DIR
//
// `examples` runs every `$ ` example of the README and docs/*.md (or of the
// DOCs named, relative to the source folder) and prints a unified diff of
// each one whose output differs from what the document shows. Each
// document's examples run one after another in a folder of their own, a
// copy of examples/ in it, the shared fixtures that are there beside it,
// and the programs given on PATH by their names; an example that names a
// shared fixture that is absent is skipped, with the reason.
//
// `messages` holds docs/messages.md against the messages in src/: every
// message the code can print is listed there, and every one listed is still
// in the code (messages_scan.h says how each is found).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "docs/doc_examples.h"
#include "docs/messages_scan.h"

namespace fs = std::filesystem;
using reelsmith::docs::Example;
using reelsmith::docs::Message;

namespace {

struct Options {
  std::string mode;
  fs::path source;
  std::vector<fs::path> programs;
  std::vector<fs::path> shared;
  std::vector<std::string> docs;
  bool keep = false;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool parse(int argc, char** argv, Options& o) {
  if (argc < 2) return false;
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--keep") o.keep = true;
    else if (a == "--source" && value) o.source = argv[++i];
    else if (a == "--program" && value) o.programs.emplace_back(argv[++i]);
    else if (a == "--shared-fixture" && value) o.shared.emplace_back(argv[++i]);
    else if (a.starts_with("-")) return false;
    else o.docs.push_back(a);
  }
  // The commands run in other folders.
  o.source = fs::absolute(o.source);
  for (fs::path& p : o.programs) p = fs::absolute(p);
  for (fs::path& p : o.shared) p = fs::absolute(p);
  return (o.mode == "examples" || o.mode == "messages") && !o.source.empty();
}

// The README and docs/*.md, by their names in the source folder.
std::vector<std::string> documents(const Options& o) {
  if (!o.docs.empty()) return o.docs;
  std::vector<std::string> names = {"README.md"};
  for (const auto& entry : fs::directory_iterator(o.source / "docs"))
    if (entry.path().extension() == ".md") names.push_back("docs/" + entry.path().filename().string());
  std::sort(names.begin() + 1, names.end());
  return names;
}

fs::path make_temp_dir() {
  std::string name = (fs::temp_directory_path() / "reelsmith-docs-XXXXXX").string();
  if (!mkdtemp(name.data())) throw std::runtime_error("can't make a temporary folder");
  return name;
}

// A folder of links to the programs, put first on PATH.
void put_on_path(const fs::path& bin, const std::vector<fs::path>& programs) {
  fs::create_directories(bin);
  for (const fs::path& p : programs) fs::create_symlink(p, bin / p.filename());
  const char* path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  setenv("LC_ALL", "C", 1);
}

// What a command prints, standard output and standard error as a terminal
// shows them (the programs flush their output before they write an error).
std::string run(const fs::path& folder, const std::string& command) {
  fs::current_path(folder);
  const std::string line = "{ " + command + "\n} </dev/null 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return "docs_check: can't run the command\n";
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The shared fixture an example names that is absent, if any.
const fs::path* missing_fixture(const Example& e, const std::vector<fs::path>& shared) {
  for (const fs::path& f : shared)
    if (e.command.find(f.filename().string()) != std::string::npos && !fs::exists(f)) return &f;
  return nullptr;
}

struct Tally {
  int run = 0, differ = 0, skipped = 0;
};

void check_document(const Options& o, const std::string& doc, const fs::path& work, Tally& tally) {
  const std::vector<Example> examples = reelsmith::docs::examples_in(read_text(o.source / doc));
  if (examples.empty()) return;
  fs::create_directories(work);
  fs::copy(o.source / "examples", work / "examples", fs::copy_options::recursive);
  for (const fs::path& f : o.shared)
    if (fs::exists(f)) fs::copy_file(f, work / f.filename());
  for (const Example& e : examples) {
    if (const fs::path* absent = missing_fixture(e, o.shared)) {
      std::cout << "skipped " << doc << ":" << e.line << ": " << absent->string()
                << " is not there\n";
      ++tally.skipped;
      continue;
    }
    const std::string diff =
        reelsmith::docs::output_diff(doc, e, reelsmith::docs::output_lines(run(work, e.command)));
    ++tally.run;
    if (diff.empty()) continue;
    ++tally.differ;
    std::cout << diff << "\n";
  }
}

int check_examples(const Options& o) {
  const fs::path start = fs::current_path();
  const fs::path temp = make_temp_dir();
  put_on_path(temp / "bin", o.programs);
  Tally tally;
  for (const std::string& doc : documents(o)) {
    std::string folder = doc;
    std::replace(folder.begin(), folder.end(), '/', '_');
    check_document(o, doc, temp / folder, tally);
  }
  fs::current_path(start);
  if (o.keep)
    std::cout << "the examples' folders are in " << temp.string() << "\n";
  else
    fs::remove_all(temp);
  std::cout << "docs examples: " << tally.run << " run, " << tally.differ << " differ, "
            << tally.skipped << " skipped\n";
  return tally.differ == 0 ? 0 : 1;
}

std::vector<Message> source_messages(const fs::path& source) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(source / "src")) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Message> out;
  for (const fs::path& f : files) {
    const auto found = reelsmith::docs::messages_in_source(
        read_text(f), fs::relative(f, source).generic_string());
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

int check_messages(const Options& o) {
  const std::string doc = "docs/messages.md";
  const std::vector<Message> code = source_messages(o.source);
  const std::vector<Message> listed =
      reelsmith::docs::messages_in_document(read_text(o.source / doc), doc);
  int faults = 0;
  std::map<std::string, bool> said;
  for (const Message& c : code) {
    const bool found = std::any_of(listed.begin(), listed.end(),
                                   [&](const Message& d) { return reelsmith::docs::shows(c, d); });
    if (found || said[c.text]) continue;
    said[c.text] = true;
    ++faults;
    std::cout << c.where << ": not in " << doc << ": " << reelsmith::docs::readable(c.text) << "\n";
  }
  for (const Message& d : listed) {
    const bool found = std::any_of(code.begin(), code.end(),
                                   [&](const Message& c) { return reelsmith::docs::still_in(c, d); });
    if (found) continue;
    ++faults;
    std::cout << d.where << ": no such message in src/: " << d.text << "\n";
  }
  std::cout << "docs messages: " << code.size() << " in the code, " << listed.size() << " listed, "
            << faults << " unmatched\n";
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::cerr << "usage: docs_check examples --source DIR --program PATH... "
                 "[--shared-fixture PATH...] [--keep] [DOC...]\n"
                 "       docs_check messages --source DIR\n";
    return 2;
  }
  try {
    return o.mode == "examples" ? check_examples(o) : check_messages(o);
  } catch (const std::exception& e) {
    std::cerr << "docs_check: " << e.what() << "\n";
    return 1;
  }
}
