#pragma once
// How a round of applause is measured while it runs and how it becomes a score of 0..100:
// the room's peak gives the base, the guests' reactions close the rest of the gap.

#include <cstdint>

#include "app/show/show.h"

namespace lvx {

// One 100 ms step of a round with the room's peak since the last step (0 when nothing
// hears the room): the level moves a sixth of the way to the peak's loudness, linear in
// decibels from -46 dB (0) to -8 dB (1).
void measure_round(ApplauseRound& round, float room_peak);

// The round's reactions plus n, staying at the largest 32-bit count.
std::uint32_t add_reactions(std::uint32_t reactions, std::uint64_t n);

// 100 × (1 − (1 − peak) × e^(−2.5 × reactions / (8 × G))), G the guests here (at least 1).
std::uint8_t round_score(const ApplauseRound& round, std::uint64_t guests_here);

}  // namespace lvx
