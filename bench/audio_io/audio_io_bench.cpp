// The render loop's period, fill_output, in the AI and classic modes with key and tempo
// active: thread CPU time per frame, and the share of one core it takes at a 10 ms period.

#include <time.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "audio/io/render.h"

namespace {

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void run(const char* name, lvx::audio::EngineMode mode, std::int32_t key, float tempo) {
  using namespace lvx::audio;
  constexpr std::size_t kPeriod = 441;
  constexpr int kPeriods = 4'000;  // 40 s of sound per round
  SeparatedRing ring(3'000'000);
  EngineShared shared(mode, 0.0f, 1.0f, 1.0f);
  shared.parked.store(true);
  shared.key.store(key);
  shared.tempo.store(tempo);
  RenderState state(mode, ring, shared);
  std::uint64_t position = 0;
  auto feed = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++position) {
      const float v = 0.0004f * std::sin(0.01f * static_cast<float>(position));
      ring.push(SplitFrame{v, v, v * 0.3f, v * 0.3f, position, 0});
    }
    shared.captured_frames.store(position);
  };
  feed(state.target_latency + 10 * kPeriod);
  std::vector<float> out(2 * kPeriod);
  for (int i = 0; i < 50; ++i) {  // warm up into playing
    fill_output(state, out.data(), kPeriod);
    feed(kPeriod);
  }
  // The best of three rounds: a shared machine slows some rounds down. The fingerprint of
  // every sample played shows that a faster period plays the same.
  double spent = 1e9;
  std::uint64_t fingerprint = 14'695'981'039'346'656'037ull;
  for (int round = 0; round < 3; ++round) {
    double round_spent = 0;
    for (int i = 0; i < kPeriods; ++i) {
      feed(kPeriod);
      const double start = thread_seconds();
      fill_output(state, out.data(), kPeriod);
      round_spent += thread_seconds() - start;
      for (float v : out) fingerprint = (fingerprint ^ std::bit_cast<std::uint32_t>(v)) * 1'099'511'628'211ull;
    }
    spent = std::min(spent, round_spent);
  }
  const double per_frame_ns = spent / (kPeriods * kPeriod) * 1e9;
  const double period_seconds = static_cast<double>(kPeriod) / 44'100.0;
  std::printf("%-34s %8.1f ns per frame, %5.2f %% of one core at a %zu-frame period, played %016llx\n", name,
              per_frame_ns, 100.0 * spent / kPeriods / period_seconds, kPeriod,
              static_cast<unsigned long long>(fingerprint));
}

// One period after the render thread stalled while the separator kept filling the ring:
// the period catches up by dropping what lies too far behind, and after a seek drops the
// whole older generation.
void stall(const char* name, bool new_generation) {
  using namespace lvx::audio;
  constexpr std::size_t kPeriod = 441;
  constexpr std::size_t kBehind = 3'500'000;  // about 80 s
  SeparatedRing ring(kSeparatedRingFrames);
  EngineShared shared(EngineMode::Classic, 1.0f, 1.0f, 1.0f);
  shared.parked.store(true);
  RenderState state(EngineMode::Classic, ring, shared);
  std::vector<SplitFrame> block(kBehind);
  for (std::size_t i = 0; i < kBehind; ++i) block[i] = SplitFrame{0.0004f, 0.0004f, 0.0f, 0.0f, i, 0};
  std::vector<float> out(2 * kPeriod);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    ring.skip(ring.available());
    ring.push(std::span<const SplitFrame>(block));
    shared.captured_frames.store(kBehind);
    state.refilling = false;
    state.last_generation = shared.generation.load();
    if (new_generation) shared.generation.fetch_add(1);
    const double start = thread_seconds();
    fill_output(state, out.data(), kPeriod);
    best = std::min(best, thread_seconds() - start);
  }
  std::printf("%-34s %8.2f ms for one period, %zu frames behind\n", name, best * 1e3, kBehind);
}

}  // namespace

// With an argument, only the cases whose name contains it (for a profiler).
int main(int argc, char** argv) {
  using lvx::audio::EngineMode;
  const std::string only = argc > 1 ? argv[1] : "";
  struct Case {
    const char* name;
    EngineMode mode;
    std::int32_t key;
    float tempo;
  };
  for (const Case& c : {Case{"AI, key +2, tempo 0.9", EngineMode::AiStandard, 2, 0.9f},
                        Case{"classic, key +2, tempo 0.9", EngineMode::Classic, 2, 0.9f},
                        Case{"AI, neutral", EngineMode::AiStandard, 0, 1.0f},
                        Case{"classic, neutral", EngineMode::Classic, 0, 1.0f}})
    if (std::string(c.name).find(only) != std::string::npos) run(c.name, c.mode, c.key, c.tempo);
  if (std::string("catch up after a stall").find(only) != std::string::npos) stall("catch up after a stall", false);
  if (std::string("a seek after a stall").find(only) != std::string::npos) stall("a seek after a stall", true);
  return 0;
}
