/*
 * Forwards media commands to the desktop's sessions and converts times to whole milliseconds
 * without overflow.
 */
#include "app/host/seams.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lyrics/media.h"

namespace lvx {

Result<bool> SessionTransport::media_session_command(MediaCommand command, std::int64_t position_ms) {
  return lvx::media_session_command(sessions_, command, position_ms);
}

std::int64_t saturating_ms(float ms) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(ms)) return 0;
  // 2^63 as a float is exactly representable; anything at or beyond it saturates.
  constexpr float kLimit = 9.2233720368547758e18f;
  if (ms >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::int64_t length_ms(const SongLength& length) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The 999 leaves room for the milliseconds from nanos, given nanos below one second: 3 s and
  // 500'000'000 ns give 3500.
  if (length.seconds > (kMax - 999) / 1000) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(length.seconds * 1000 + length.nanos / 1'000'000);
}

}  // namespace lvx
