#include "app/host/seams.h"

#include "app/show/show.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lvx {

namespace {
// Milliseconds between 1601-01-01 and 1970-01-01, the epoch of a timeline's update time.
constexpr std::int64_t kMillisTo1970 = 11'644'473'600'000;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}
}  // namespace

std::int64_t estimated_position_now(const Timeline& timeline, const Clock& clock) {
  std::int64_t position = timeline.position_ms;
  if (timeline.playing) {
    const std::int64_t now = saturating_add(clock.unix_millis(), kMillisTo1970);
    const std::int64_t since = saturating_sub(now, timeline.updated_ms);
    position = saturating_add(position, std::max<std::int64_t>(since, 0));
  }
  return std::clamp<std::int64_t>(position, 0, std::max<std::int64_t>(timeline.length_ms, 0));
}

std::int64_t saturating_ms(float ms) {
  if (std::isnan(ms)) return 0;
  // 2^63 as a float is exactly representable; anything at or beyond it saturates.
  constexpr float kLimit = 9.2233720368547758e18f;
  if (ms >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::int64_t length_ms(const SongLength& length) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (length.seconds > (kMax - 999) / 1000) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(length.seconds * 1000 + length.nanos / 1'000'000);
}

}  // namespace lvx
