// A fresh directory per test, with helpers for the files a run reads and writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace reelsmith::testing {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // UTF-8, with '/' between the parts on every system, as the programs take
  // names.
  std::string file(const std::string& name) const;
  std::string write(const std::string& name, const Bytes& bytes) const;

  // Every entry below the directory, with its content (directories as "<dir>").
  std::map<std::string, std::string> snapshot() const;

 private:
  std::filesystem::path path_;
};

Bytes read_file(const std::string& path);  // a UTF-8 name

// A PRG with the given load address and `data_size` bytes of varied data.
Bytes make_prg(std::uint16_t load, std::size_t data_size, std::uint8_t seed = 1);

}  // namespace reelsmith::testing
