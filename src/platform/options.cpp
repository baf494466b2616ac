#include "platform/options.h"

#include <getopt.h>

#include <cstring>

namespace reelsmith {

namespace {

// What getopt_long returns for an option: a short one's letter; a long one
// alone is past every letter.
constexpr int LONG_ALONE = 256;

int key_of(const OptionSpec& entry, std::size_t k) {
  return entry.short_name ? static_cast<unsigned char>(entry.short_name)
                         : LONG_ALONE + static_cast<int>(k);
}

// The entry whose key is `key`, or specs.size().
std::size_t spec_with_key(std::span<const OptionSpec> specs, int key) {
  for (std::size_t k = 0; k < specs.size(); ++k)
    if (key != 0 && key_of(specs[k], k) == key) return k;
  return specs.size();
}

std::size_t long_names_starting(std::span<const OptionSpec> specs, const std::string& start) {
  std::size_t n = 0;
  for (const OptionSpec& entry : specs)
    if (entry.long_name && std::strncmp(entry.long_name, start.c_str(), start.size()) == 0) ++n;
  return n;
}

// A refusal of the argument `element` ("--machine", "-iq"), from what
// getopt_long left in optopt. Which of '?' and ':' it returns for an option
// given a value it takes none of differs between the systems; what it left
// in optopt does not.
ReadArgument refusal(std::span<const OptionSpec> specs, const std::string& element, int returned) {
  using Kind = ReadArgument::Kind;
  const std::size_t k = spec_with_key(specs, optopt);
  const bool known = k < specs.size();
  if (element.starts_with("--")) {
    if (known) return {specs[k].takes_value ? Kind::missing_value : Kind::unwanted_value, k, {}};
    const std::string name = element.substr(0, element.find('='));
    const bool ambiguous = long_names_starting(specs, name.substr(2)) > 1;
    return {ambiguous ? Kind::ambiguous : Kind::unknown, 0, name};
  }
  if (known && returned == ':') return {Kind::missing_value, k, {}};
  // The letter as it stands in a bundle (-iq), where it is one.
  const bool letter = optopt > ' ' && optopt < 0x7F;
  return {Kind::unknown, 0, letter ? std::string{'-', static_cast<char>(optopt)} : element};
}

}  // namespace

std::vector<ReadArgument> read_options(std::span<const std::string> args,
                                       std::span<const OptionSpec> specs) {
  using Kind = ReadArgument::Kind;
  // getopt_long's argv: copies it may write to, a name first, a null last.
  std::vector<std::string> copies{"reelsmith"};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& copy : copies) argv.push_back(copy.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());
  const auto argument = [&](int i) { return std::string(argv[static_cast<std::size_t>(i)]); };

  // '+': the options stop at a word, where this takes it; ':': no message
  // of getopt's own, and ':' for a value missing.
  std::string short_options = "+:";
  std::vector<::option> long_options;
  for (std::size_t k = 0; k < specs.size(); ++k) {
    const OptionSpec& entry = specs[k];
    if (entry.short_name) {
      short_options += entry.short_name;
      if (entry.takes_value) short_options += ':';
    }
    if (entry.long_name)
      long_options.push_back({entry.long_name, entry.takes_value ? required_argument : no_argument,
                              nullptr, key_of(entry, k)});
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  std::vector<ReadArgument> read;
  opterr = 0;
  optind = 0;  // starts afresh: glibc, musl and the BSD one alike
  for (;;) {
    const int at = optind == 0 ? 1 : optind;  // the argument being read
    const int c =
        getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
    if (c == -1) {
      if (optind >= argc) break;
      if (optind > at) {  // past "--": the rest are words
        for (int i = optind; i < argc; ++i) read.push_back({Kind::word, 0, argument(i)});
        break;
      }
      // A word: taken, and the options go on after it.
      read.push_back({Kind::word, 0, argument(optind)});
      ++optind;
      continue;
    }
    if (c == '?' || c == ':') {
      read.push_back(refusal(specs, argument(at), c));
      continue;
    }
    read.push_back(
        {Kind::option, spec_with_key(specs, c), optarg ? std::string(optarg) : std::string()});
  }
  optind = 0;
  return read;
}

}  // namespace reelsmith
