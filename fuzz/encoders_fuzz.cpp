// Fuzzes the encoders alone: each writes into a heap buffer of exactly its
// announced size, so a write past the end is an AddressSanitizer report.
//
// Input: one flag byte (bit 0: substitute the found field), the name length,
// the name, 16 found-field bytes, then the PRG image (2 to 65535 bytes).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "cbm/cbm.h"
#include "cbm/rom_reader.h"
#include "fuzz_check.h"
#include "novaload/novaload.h"
#include "novaload/novaload_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool substitute = (data[0] & 1) != 0;
  const std::size_t name_length = data[1];
  if (size < 2 + name_length + 16 + 2) return 0;
  const std::string_view name(reinterpret_cast<const char*>(data + 2), name_length);
  const std::uint8_t* found = data + 2 + name_length;
  const std::uint8_t* image = found + 16;
  const auto image_size = static_cast<std::int64_t>(size - 2 - name_length - 16);
  if (image_size > 65535) return 0;

  const auto nova_size = static_cast<std::size_t>(reelsmith::novaload_block_size(image_size, name));
  const auto nova = std::make_unique<std::uint8_t[]>(nova_size);
  fuzz_check(reelsmith::write_novaload_block(nova.get(), image, image_size, name) == nova.get() + nova_size,
        "Novaload cursor at the end");
  const auto read = reelsmith::read_novaload_block({nova.get(), nova_size});
  fuzz_check(read.error.empty(), "Novaload block reads back");
  fuzz_check(read.name == name, "Novaload name");
  fuzz_check(read.data.size() == static_cast<std::size_t>(image_size - 2), "Novaload data length");

  const std::uint32_t pilot = data[0] >> 1;
  const auto cbm_size = static_cast<std::size_t>(reelsmith::cbm_block_size(image_size, pilot));
  const auto cbm = std::make_unique<std::uint8_t[]>(cbm_size);
  reelsmith::FoundField field;
  std::copy_n(found, field.size(), field.begin());
  fuzz_check(reelsmith::write_cbm_block(cbm.get(), image, image_size, substitute ? &field : nullptr,
                                        pilot) == cbm.get() + cbm_size,
             "CBM cursor at the end");
  const auto cbm_read = reelsmith::read_cbm_block({cbm.get(), cbm_size});
  // The ROM measures its speed on ten short pulses before it reads a block.
  fuzz_check(cbm_read.clean() == (pilot >= reelsmith::ROM_CALIBRATION_SHORTS), "CBM block reads back");
  return 0;
}
