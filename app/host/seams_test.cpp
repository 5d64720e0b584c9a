/*
 * Checks the two conversions to whole milliseconds, from a float and from a song length, at the
 * edges of their ranges.
 */
#include "app/host/seams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lvx {
namespace {

TEST(SaturatingMs, TruncatesTowardsZeroAndNeverOverflows) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Casting NaN or an out-of-range float to an integer is undefined in C++, so those inputs need
  // rows of their own.
  const struct {
    float in;
    std::int64_t out;
  } cases[] = {
      {0.0f, 0},       {12.9f, 12},     {-12.9f, -12},  {NAN, 0},
      {INFINITY, kMax}, {-INFINITY, kMin}, {1e30f, kMax}, {-1e30f, kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_ms(c.in), c.out) << c.in;
}

TEST(LengthMs, IsWholeMillisecondsSaturating) {
  EXPECT_EQ(length_ms(SongLength{210, 999'999'999}), 210'999);
  EXPECT_EQ(length_ms(SongLength{std::numeric_limits<std::uint64_t>::max(), 0}),
            std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace lvx
