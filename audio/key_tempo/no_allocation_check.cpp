// Counts heap allocations while the key-and-tempo engine runs: after creation it must
// never allocate. Its own executable, since it replaces the global operator new.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "audio/key_tempo/key_tempo.h"

// The replacements pair malloc with free; GCC cannot see that through the inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace lvx::audio {
namespace {

TEST(KeyTempoAllocation, ProcessResetAndTransposeNeverAllocate) {
  KeyTempoEngine* e = key_tempo_create(2, 44'100.0f);
  ASSERT_NE(e, nullptr);
  std::vector<float> in_l(4096), in_r(4096), out_l(4096), out_r(4096);
  for (int i = 0; i < 4096; ++i) {
    in_l[i] = 0.3f * std::sin(0.05f * i);
    in_r[i] = 0.2f * std::sin(0.031f * i);
  }
  const float* ins[2] = {in_l.data(), in_r.data()};
  float* outs[2] = {out_l.data(), out_r.data()};
  const std::vector<float> silence(4096, 0.0f);
  const float* quiet[2] = {silence.data(), silence.data()};

  // The counter itself sees an allocation.
  counting.store(true);
  int* volatile probe = new int(1);
  delete probe;
  ASSERT_EQ(allocations.exchange(0), 1);

  for (int round = 0; round < 200; ++round) {
    key_tempo_set_transpose(e, static_cast<float>(round % 13 - 6), 8'000.0f / 44'100.0f);
    const int n_out = 441 + (round % 3) * 100;
    const int n_in = round % 4 == 0 ? n_out : n_out * 4 / 5;  // tempo 1.0 and 0.8
    if (round >= 120 && round < 160) {
      key_tempo_process(e, quiet, n_in, outs, n_out);  // long enough to reach the bypass
    } else {
      key_tempo_process(e, ins, n_in, outs, n_out);
    }
    if (round == 100) key_tempo_reset(e);
  }
  key_tempo_process(e, ins, 0, outs, 441);
  key_tempo_process(e, ins, 441, outs, 0);
  counting.store(false);

  EXPECT_EQ(allocations.load(), 0);
  key_tempo_destroy(e);
}

}  // namespace
}  // namespace lvx::audio
