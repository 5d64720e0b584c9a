/*
 * Peaks are smoothed into a level whose maximum is kept; the score is built from that maximum and
 * the reaction count, so a late quiet spell does not lower it.
 */
#include "app/show/applause.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lvx {

void measure_round(ApplauseRound& round, float room_peak) {
  // The smallest peak counts as -120 dB; a peak that is not a number counts as silence.
  const float x = std::isnan(room_peak) || room_peak < 0.000001f ? 0.000001f : room_peak;
  const float loudness = std::clamp((20.0f * std::log10(x) + 46.0f) / 38.0f, 0.0f, 1.0f);
  round.level = round.level + (loudness - round.level) / 6.0f;
  if (round.level > round.peak) round.peak = round.level;
}

std::uint32_t add_reactions(std::uint32_t reactions, std::uint64_t n) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Compared before adding because the 64-bit sum could itself wrap: with 4294967290 reactions the
  // room left is 5, so n = 5 already gives the maximum.
  if (n >= kMax - reactions) return static_cast<std::uint32_t>(kMax);
  return static_cast<std::uint32_t>(reactions + n);
}

std::uint8_t round_score(const ApplauseRound& round, std::uint64_t guests_here) {
  const float guests = guests_here == 0 ? 1.0f : static_cast<float>(guests_here);
  const float a = static_cast<float>(round.reactions) * -2.5f / (8.0f * guests);
  const float e = std::exp(a);
  const float s = std::round((1.0f - (e - 1.0f + 1.0f) * (1.0f - round.peak)) * 100.0f);
  // Checked before the cast, since converting NaN or an out-of-range float to an integer is
  // undefined.
  if (std::isnan(s) || s <= 0.0f) return 0;
  if (s >= 255.0f) return 255;
  return static_cast<std::uint8_t>(s);
}

}  // namespace lvx
