/*
 * Checks that sleeping moves both times of the manual clock together, that setting its calendar
 * time leaves its monotonic time alone, and that the system clock sleeps at least as long as
 * asked.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

namespace lvx {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepAdvancesBothClocksAtOnce) {
  ManualClock clock;
  const MonoTime start = clock.now();
  const std::int64_t wall_start = clock.unix_millis();
  clock.sleep_for(8 * 24h);
  EXPECT_EQ(clock.now() - start, 8 * 24h);
  // 8 days are 8 * 24 * 3600 * 1000 = 691,200,000 ms.
  EXPECT_EQ(clock.unix_millis() - wall_start, 8LL * 24 * 3600 * 1000);
  EXPECT_EQ(clock.sleeps(), 1u);
}

TEST(ManualClock, SetWallKeepsMonotonicTime) {
  ManualClock clock;
  clock.advance(5s);
  const MonoTime mono = clock.now();
  clock.set_wall(WallTime(std::chrono::seconds(1000)));
  EXPECT_EQ(clock.unix_seconds(), 1000);
  EXPECT_EQ(clock.now(), mono);
}

TEST(SystemClock, MonotonicNeverGoesBack) {
  Clock& clock = system_clock();
  const MonoTime a = clock.now();
  clock.sleep_for(1ms);
  EXPECT_GE(clock.now() - a, 1ms);
  EXPECT_GT(clock.unix_seconds(), 1'600'000'000);
}

}  // namespace
}  // namespace lvx
