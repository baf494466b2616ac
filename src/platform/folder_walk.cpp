/*
 * Turns a list of paths into calls of `found`, going depth first through the folders among them.
 * One Walk serves the whole list, so the identities it remembers span all the paths: with "a" and
 * "a/b" given, b is walked inside a, and its second turn only adds to `loops`. A folder that can't
 * be listed goes through the same callback, with `error` set.
 */
#include "platform/folder_walk.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "platform/input_file.h"

namespace reelsmith {

namespace {

namespace fs = std::filesystem;

fs::path native(const std::string& utf8) {
  // The char8_t string marks the bytes as UTF-8; from plain chars Windows would assume its narrow
  // code page.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

struct Walk {
  const std::function<void(const WalkedFile&)>& found;
  std::size_t& loops;
  // Every folder walked so far, by what the system knows it as: a link
  // back to one of them is a loop, not a way in again.
  std::set<std::pair<std::uint64_t, std::uint64_t>> walked;

  void folder(const std::string& path) {
    const std::optional<FileIdentity> id = file_identity(path);
    if (id && !walked.insert({id->device, id->index}).second) {
      ++loops;
      return;
    }
    std::error_code error;
    std::vector<std::pair<std::string, bool>> entries;  // name, a folder
    // Gathered whole before descending, so no directory stays open during the recursion, and
    // sorted because the system's order is unspecified.
    for (fs::directory_iterator it(native(path), error), end; !error && it != end;
         it.increment(error)) {
      std::error_code kind;
      entries.emplace_back(utf8(it->path().filename()), it->is_directory(kind));
    }
    if (error) {
      found({path, false, error.message()});
      return;
    }
    std::sort(entries.begin(), entries.end());
    const std::string base = path.empty() || path.back() == '/' ? path : path + "/";
    for (const auto& [name, is_dir] : entries) {
      if (is_dir)
        folder(base + name);
      else
        found({base + name, false, {}});
    }
  }
};

}  // namespace

bool is_folder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(native(path), error);
}

void walk_paths(const std::vector<std::string>& paths,
                const std::function<void(const WalkedFile&)>& found, std::size_t& loops) {
  Walk walk{found, loops, {}};
  for (const std::string& path : paths) {
    if (is_folder(path))
      walk.folder(path);
    else
      found({path, true, {}});
  }
}

}  // namespace reelsmith
