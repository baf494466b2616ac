// The boot section: what the machine's own ROM loads before any turbo block.
//
//   TAP header
//   header block   the 194-byte header image at 0x0332: type, loader start
//                  and end, 16-byte found string, 171 bytes of turbo reader
//   pause          PAUSE_AFTER_HEADER
//   loader block   the loader image, which shows the found string and calls
//                  the turbo reader for the first block named NOVA
//   pause          PAUSE_AFTER_LOADER
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tape/bytes.h"
#include "tape/found_field.h"

namespace reelsmith {

inline constexpr std::int64_t HEADER_IMAGE_SIZE = 194;
inline constexpr std::int64_t BUILTIN_LOADER_SIZE = 258;

// Header image bytes 3-6 hold the loader's start and end address.
inline constexpr std::size_t HEADER_LOADER_START = 3;
inline constexpr std::size_t HEADER_LOADER_END = 5;

// Low bytes of the screen (0x0D4C) and colour (0x094C) addresses at which the
// built-in loader shows the found string; centring moves both right.
inline constexpr std::size_t LOADER_SCREEN_LOW = 18;
inline constexpr std::size_t LOADER_COLOUR_LOW = 23;
// Start of the built-in loader's "type RUN" step, replaced by JMP address.
inline constexpr std::size_t LOADER_RUN_STEP = 100;
inline constexpr std::uint8_t OPCODE_JMP = 0x4C;

void build_builtin_header(std::uint8_t* image);
std::int64_t builtin_loader_size();
void build_builtin_loader(std::uint8_t* image, std::uint8_t centring);

// The name of the block the built-in loader asks the turbo reader for.
inline constexpr char BUILTIN_LOADER_ASKS_FOR[] = "NOVA";

// Whether the data of a header or a program read back from a tape (the
// image without its load address) is the built-in one, whatever found
// string, centring and jump address it was built with.
bool is_builtin_header(std::span<const std::uint8_t> data);
bool is_builtin_loader(std::span<const std::uint8_t> data);

// The centring that puts the found string in the middle of its 16 columns.
std::uint8_t centring_value(const FoundField& found_field);

// A custom header the machine can use: exactly HEADER_IMAGE_SIZE bytes,
// loaded where the ROM keeps the tape header.
bool usable_header_image(std::span<const std::uint8_t> image);
// A custom loader: any usable PRG.
bool usable_loader_image(std::span<const std::uint8_t> image);

using BootImage = std::vector<std::uint8_t>;

// The whole boot buffer, TAP header first; its size field counts the boot
// section and the `turbo_size` bytes that follow it. `header` and `loader`
// are custom images, each in PRG form, that the checks above accept;
// without one the built-in image stands in.
ByteBuffer build_boot_section(const std::optional<BootImage>& header,
                              const std::optional<BootImage>& loader, const FoundField& found_field,
                              std::uint16_t jump_address, std::int64_t turbo_size);

}  // namespace reelsmith
