/*
 * Gives each test a randomly named directory under the system's temporary one and removes it, with
 * its contents, when the object dies. Names travel as UTF-8 strings and become filesystem paths
 * only where they are used, through one pair of converters. Writing and reading throw when a file
 * can't be opened, so a broken set-up doesn't pass for empty data.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace reelsmith::testing {

TempDir::TempDir() {
  static std::mt19937_64 random(std::random_device{}());
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "reelsmith-";
    for (int k = 0; k < 8; ++k) name += LETTERS[random() % (sizeof LETTERS - 1)];
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    // False means that the directory already exists, so another name is drawn and no two objects
    // share one. Other failures throw at once.
    if (std::filesystem::create_directory(path)) {
      path_ = path;
      return;
    }
  }
  throw std::runtime_error("no temporary directory");
}

TempDir::~TempDir() {
  std::error_code error;
  // With an error code the removal doesn't throw, which a destructor must not do.
  std::filesystem::remove_all(path_, error);
}

namespace {

// Names are UTF-8, as the programs take them, on every system.
std::filesystem::path utf8_path(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string utf8_name(const std::filesystem::path& path) {
  const std::u8string name = path.generic_u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace

std::string TempDir::file(const std::string& name) const { return utf8_name(path_ / utf8_path(name)); }

std::string TempDir::write(const std::string& name, const Bytes& bytes) const {
  const std::string full = file(name);
  std::ofstream out(utf8_path(full), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("can't write " + full);
  return full;
}

std::map<std::string, std::string> TempDir::snapshot() const {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
    // Lexically, so that a symbolic link shows under its own name.
    const std::string name = utf8_name(entry.path().lexically_relative(path_));
    // This follows symbolic links, so a link to a directory shows as "<dir>", though the iterator
    // doesn't descend into it.
    if (entry.is_directory()) {
      entries[name] = "<dir>";
    } else {
      const Bytes bytes = read_file(utf8_name(entry.path()));
      entries[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return entries;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  if (!in) throw std::runtime_error("can't read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes make_prg(std::uint16_t load, std::size_t data_size, std::uint8_t seed) {
  // Low byte first: 0x1001 is stored as 01 10. The file is data_size + 2 bytes long.
  Bytes prg{static_cast<std::uint8_t>(load), static_cast<std::uint8_t>(load >> 8)};
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < data_size; ++i) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after a few
    // steps.
    prg.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  return prg;
}

}  // namespace reelsmith::testing
