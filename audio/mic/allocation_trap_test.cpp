// Every test of this program runs under the allocation trap: an allocation or a free
// inside a monitor period stops it. The test here drives the monitor through its paths.

#include "audio/engine/allocation_trap.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/mic/mic.h"

namespace lvx::audio {
namespace {

// Priming, playing through every effect with echo, trimming, a dry ring, and feedback.
TEST(AllocationTrap, MonitorPeriodsNeverAllocateOrFree) {
  MicRing ring(kMicRingSamples);
  MicShared shared(MicSettings{0.8f, 0.5f, 0, false});
  MonitorState state;
  std::vector<float> out(2 * 4'800);
  std::uint64_t t = 0;
  auto feed = [&](std::size_t n, float level) {
    for (std::size_t i = 0; i < n; ++i, ++t) ring.push(level * std::sin(0.05f * static_cast<float>(t)));
  };
  for (int round = 0; round < 700 && !shared.problem(); ++round) {
    const bool howl = round >= 560;
    mic_set_levels(shared, MicSettings{howl ? 50.0f : 0.8f, 0.5f, static_cast<std::uint8_t>(round / 80),
                                       round % 50 == 0});
    if (round == 300) feed(3'000, 0.2f);  // trimmed
    if (howl) {
      for (int i = 0; i < 480; ++i) ring.push(i % 2 ? 0.9f : -0.9f);
    } else {
      feed(round % 61 == 60 ? 0 : 480, 0.2f);  // now and then a dry ring
    }
    fill_monitor(state, ring, shared, out.data(), 480);
  }
  EXPECT_EQ(shared.problem(), ProblemKind::feedback());
}

}  // namespace
}  // namespace lvx::audio
