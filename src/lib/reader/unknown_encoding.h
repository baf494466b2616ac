// Stretches of tape built like a block in an encoding no loader here reads.
//
// Tapes of the time carry many turbo loaders of their own. Their blocks are
// built as Novaload's and the ROM's are: a lead-in that lets the loader find
// the tape's speed and the start of the data, then the data, each pulse of
// one of a few lengths. Such a stretch can be found and measured without
// knowing the encoding: its pulses fall into a few narrow classes (a jittery
// dump's and a recording's too), its lead-in repeats one class or one short
// pattern of them, and the data after it mixes two or more. Hiss, the
// decaying tail of a recording and stray pulses spread over every length
// instead.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace reelsmith {

// One length that pulses of a stretch cluster around.
struct PulseClass {
  double mean = 0;            // in cycles
  std::size_t count = 0;      // pulses of the stretch in it
  float from = 0, below = 0;  // the lengths it spans, in cycles
};

// The classes of a stretch of pulses, shortest first: the lengths that hold
// a share of its pulses, each spanning a narrow band. `classed` hears how many
// of the pulses fall into one of them.
std::vector<PulseClass> measure_pulse_classes(std::span<const float> cycles, std::size_t& classed);

// Whether classes as measured are those of a Novaload or a CBM block at one
// speed a loader still reads: then the stretch is such a block that didn't
// read (its opening lost, say), not an encoding of its own.
bool classes_of_a_known_encoding(std::span<const PulseClass> classes);

// Whether pulses that open no block hold, nearly all of them, a known
// encoding's classes: a block whose pilot or lead-in was lost, say, whose
// bytes the machine may miss.
bool could_be_a_known_block(std::span<const float> cycles);

struct LeadIn {
  std::size_t pulses = 0;
  // The pulses of the pattern it repeats: 1 for a lead-in of one class, 8
  // for a lead-in of one byte sent again and again.
  std::size_t period = 1;
};

struct UnknownBlock {
  std::size_t start = 0, end = 0;   // pulse indices: [start, end) of the stretch searched
  std::vector<PulseClass> classes;  // measured over the block alone, shortest first
  LeadIn lead_in;                   // from `start`
  std::size_t pulses() const { return end - start; }
};

// The first block in an unknown encoding among `cycles`, the pulse lengths
// of a run: a lead-in of at least 64 pulses in one class (or one pattern of
// up to 16 pulses, repeated), then data of at least 64 pulses in two or more
// classes, nearly every pulse in a class, the classes not those of a known
// encoding. Empty when there is none.
std::optional<UnknownBlock> find_unknown_block(std::span<const float> cycles);

// Whether `cycles`, pulses that follow block `b`, carry on its data as
// find_unknown_block would: no run of pulses in none of its classes long
// enough to end it.
bool carries_on(const UnknownBlock& b, std::span<const float> cycles);

}  // namespace reelsmith
