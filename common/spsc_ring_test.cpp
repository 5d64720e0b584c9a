/*
 * Tests the ring first on one thread, where every count can be worked out, and then with a real
 * producer and consumer. The threaded test keeps a list of what push accepted and a list of what
 * came out, and compares them after both threads have ended. It runs once with refused values
 * dropped and once with them retried.
 */
#include "common/spsc_ring.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace lvx {
namespace {

std::vector<int> drain(SpscRing<int>& ring) {
  // One element more than the capacity is asked for, so a ring holding too many would show it.
  std::vector<int> out(ring.capacity() + 1);
  out.resize(ring.pop(out));
  return out;
}

TEST(SpscRing, HoldsExactlyItsCapacityAndDropsWhatDoesNotFit) {
  // The buffer is rounded up to eight slots, yet the sixth push must fail because the limit is the
  // capacity of five.
  SpscRing<int> ring(5);  // not a power of two
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(ring.push(i));
  EXPECT_FALSE(ring.push(99));
  EXPECT_EQ(ring.free_space(), 0u);
  EXPECT_EQ(drain(ring), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(ring.pop().has_value());

  // A block takes what fits, in order; push_all takes all or nothing.
  const std::array<int, 3> block{10, 11, 12};
  ASSERT_EQ(ring.push(std::span<const int>(block)), 3u);
  EXPECT_FALSE(ring.push_all(std::span<const int>(block)));
  // Three of five places are taken, so two values fit. They land in slots 0 and 1, after slots 5
  // to 7, and the next drain has to join both parts.
  EXPECT_EQ(ring.push(std::span<const int>(block)), 2u);
  EXPECT_EQ(drain(ring), (std::vector<int>{10, 11, 12, 10, 11}));
  EXPECT_TRUE(ring.push_all(std::span<const int>(block)));
  EXPECT_EQ(drain(ring), (std::vector<int>{10, 11, 12}));

  SpscRing<int> tiny(0);
  EXPECT_EQ(tiny.capacity(), 1u);
}

TEST(SpscRing, PeekLeavesElementsAndSkipRemovesThemAcrossTheWrap) {
  SpscRing<int> ring(6);
  int next_in = 0, next_out = 0;
  // Blocks of four through six slots (eight in the buffer) cross its end again and again.
  for (int round = 0; round < 50; ++round) {
    const std::array<int, 4> block{next_in, next_in + 1, next_in + 2, next_in + 3};
    ASSERT_TRUE(ring.push_all(std::span<const int>(block)));
    next_in += 4;
    std::array<int, 4> seen{};
    ASSERT_EQ(ring.peek(seen), 4u);
    ASSERT_EQ(ring.peek(seen), 4u);  // still there
    EXPECT_EQ(seen[0], next_out);
    EXPECT_EQ(seen[3], next_out + 3);
    EXPECT_EQ(ring.skip(2), 2u);
    next_out += 2;
    std::array<int, 8> rest{};
    // There is room for eight, but only the two elements left after the skip come back.
    ASSERT_EQ(ring.pop(rest), 2u);
    EXPECT_EQ(rest[0], next_out);
    EXPECT_EQ(rest[1], next_out + 1);
    next_out += 2;
  }
  EXPECT_EQ(ring.skip(10), 0u);
  EXPECT_EQ(ring.available(), 0u);
}

// One producer and one consumer at full speed, in blocks of changing sizes. Whatever the
// producer was told went in must come out once, in order, and nothing else.
TEST(SpscRing, TwoThreadsSeeEveryAcceptedElementOnceAndInOrder) {
  constexpr std::uint64_t kValues = 1'000'000;
  for (const bool retry_when_full : {false, true}) {
    SpscRing<std::uint64_t> ring(1000);
    std::vector<std::uint64_t> accepted, received;
    accepted.reserve(kValues);
    received.reserve(kValues);
    std::atomic<bool> done{false};

    std::thread producer([&] {
      std::array<std::uint64_t, 64> block{};
      std::uint64_t next = 0;
      std::uint32_t rng = 1;
      while (next < kValues) {
        rng = rng * 1664525u + 1013904223u;
        // The top six bits give 0 to 63, so a block has 1 to 64 values and fits the array. The
        // minimum makes the last block end exactly at kValues.
        const std::size_t n = std::min<std::uint64_t>(1 + (rng >> 26), kValues - next);
        for (std::size_t i = 0; i < n; ++i) block[i] = next + i;
        std::size_t put = ring.push(std::span<const std::uint64_t>(block.data(), n));
        while (retry_when_full && put < n) {
          std::this_thread::yield();
          put += ring.push(std::span<const std::uint64_t>(block.data() + put, n - put));
        }
        // Only the prefix that went in is recorded. Without retries the rest is lost and next
        // still moves past it, so the accepted values may have gaps.
        accepted.insert(accepted.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(put));
        next += n;
      }
      done.store(true, std::memory_order_release);
    });

    std::thread consumer([&] {
      std::array<std::uint64_t, 64> block{};
      std::uint32_t rng = 7;
      for (;;) {
        // The flag must be read before the ring. If it is already set, every push has happened,
        // and an empty read then proves that nothing is left; read afterwards, it could hide
        // values pushed in between.
        const bool finished = done.load(std::memory_order_acquire);
        rng = rng * 1664525u + 1013904223u;
        const std::size_t want = 1 + (rng >> 26);
        std::size_t got;
        // Multiplier and increment are both odd, so the lowest bit flips at each step and the two
        // ways of reading alternate.
        if (rng & 1) {
          got = ring.pop(std::span<std::uint64_t>(block.data(), want));
        } else {
          got = ring.peek(std::span<std::uint64_t>(block.data(), want));
          // Only this thread removes elements, so everything just peeked must still be there to
          // skip.
          EXPECT_EQ(ring.skip(got), got);
        }
        received.insert(received.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
        if (got == 0 && finished) break;
      }
    });

    producer.join();
    consumer.join();
    if (retry_when_full) {
      EXPECT_EQ(accepted.size(), kValues);
    }
    // Two empty lists would be equal too, so this makes sure that something was transferred.
    EXPECT_GT(accepted.size(), 0u);
    ASSERT_EQ(received.size(), accepted.size()) << "retry " << retry_when_full;
    EXPECT_TRUE(received == accepted) << "retry " << retry_when_full;
  }
}

}  // namespace
}  // namespace lvx
