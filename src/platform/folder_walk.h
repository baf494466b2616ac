// The files a list of paths names: a file as it is, a folder walked in
// name order with its subfolders, symbolic links followed; a folder met a
// second time (a link back up, a second link to it) is not walked again.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace reelsmith {

struct WalkedFile {
  std::string path;   // as given, or a folder's path, '/' and the name (UTF-8)
  bool named = false; // given in the list itself, not found in a folder
  // Why a folder couldn't be listed (the system's words); its path is the
  // folder's and there is no file.
  std::string error;
};

// Whether `path` is a folder, or a link to one.
bool is_folder(const std::string& path);

// Hands each file of `paths` to `found`, in order; a folder walked again
// is counted in `loops` (nothing more is said of it).
void walk_paths(const std::vector<std::string>& paths,
                const std::function<void(const WalkedFile&)>& found, std::size_t& loops);

}  // namespace reelsmith
