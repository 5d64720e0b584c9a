// Every test of this program runs under the allocation trap: an allocation or a free
// inside fill_output stops it. The tests here drive fill_output through all its paths.

#include "audio/engine/allocation_trap.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/io/render.h"

namespace lvx::audio {
namespace {

TEST(AllocationTrapDeathTest, AnAllocationInsideAPeriodStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const AudioPeriodScope period;
        int* volatile p = new int(1);
        delete p;
      },
      "allocated or freed inside an audio period");
  int* outside = new int(2);  // outside a period nothing happens
  delete outside;
}

// Periods through refill, playing, key and tempo, a generation change, a dry ring and a
// catch-up, in the AI and classic modes.
TEST(AllocationTrap, FillOutputNeverAllocatesOrFrees) {
  for (EngineMode mode : {EngineMode::AiStandard, EngineMode::Classic}) {
    SCOPED_TRACE(static_cast<int>(mode));
    SeparatedRing ring(400'000);
    EngineShared shared(mode, 0.0f, 0.8f, 1.0f);
    shared.parked.store(true);
    RenderState state(mode, ring, shared);
    std::vector<float> out(2 * 4'096);
    std::uint64_t position = 0;
    auto feed = [&](std::size_t n) {
      for (std::size_t i = 0; i < n; ++i, ++position) {
        const float v = 0.0004f * std::sin(0.02f * static_cast<float>(position));
        ring.push(SplitFrame{v, -v, 0.5f * v, 0.5f * v, position, shared.generation.load()});
      }
      shared.captured_frames.store(position);
    };
    feed(state.target_latency + 5'000);
    for (int round = 0; round < 400; ++round) {
      if (round == 50) {
        shared.key.store(3);
        shared.tempo.store(0.9f);
      }
      if (round == 150) shared.generation.fetch_add(1);
      if (round == 250) shared.tempo.store(1.0f);
      if (round == 300) feed(20'000);  // far behind: catch up
      if (round % 97 == 96) {
        fill_output(state, out.data(), 4'096);  // more than the ring holds ahead: dry
        continue;
      }
      feed(round > 320 && round < 330 ? 0 : 441);
      fill_output(state, out.data(), 441 + static_cast<std::size_t>(round % 3));
    }
    EXPECT_GT(shared.frames_played.load(), 0u);
  }
}

}  // namespace
}  // namespace lvx::audio
