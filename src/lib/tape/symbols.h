// What a loader takes a pulse for, in the terms of the pulse bytes that
// write it: the classifier gives every pulse one, and the decoders of
// Novaload and CBM blocks read them.
#pragma once

#include <cstdint>
#include <span>

namespace reelsmith {

// A symbol is the nominal pulse byte a pulse was taken for, or FOREIGN_PULSE
// (never a pulse byte, as 0 opens a pause record).
using Symbol = std::uint8_t;
using Symbols = std::span<const Symbol>;
inline constexpr Symbol FOREIGN_PULSE = 0;

}  // namespace reelsmith
