/*
 * Checks how the pool grows, shrinks, queues at its limit and survives a throwing task. Most tests
 * hold tasks on a semaphore, so the number of busy workers is known. The options are given in the
 * order kept threads, most threads, idle time.
 */
#include "app/main/commands/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <semaphore>
#include <thread>

namespace lvx {
namespace {

using namespace std::chrono_literals;

// Waits (polling) until the condition holds or a long time has passed.
template <class F>
bool eventually(F condition) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TaskPool, BlockedTasksDoNotHoldUpTheNextOne) {
  TaskPool pool(TaskPoolOptions{2, 256, 30'000ms});
  std::counting_semaphore<64> release(0);
  std::atomic<int> blocked{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    pool.post([&] {
      ++blocked;
      release.acquire();
      ++done;
    });
  }
  ASSERT_TRUE(eventually([&] { return blocked.load() == 5; }));
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  // Five blocked workers and the one that ran the sixth task. It goes beyond the two kept, but its
  // idle time of 30 seconds has not run out.
  EXPECT_EQ(pool.threads(), 6u);
  release.release(5);
  EXPECT_TRUE(eventually([&] { return done.load() == 5; }));
}

TEST(TaskPool, ThreadsBeyondTheKeptOnesEndWhenIdle) {
  TaskPool pool(TaskPoolOptions{1, 256, 5ms});
  std::counting_semaphore<64> release(0);
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    pool.post([&] {
      release.acquire();
      ++done;
    });
  }
  release.release(3);
  ASSERT_TRUE(eventually([&] { return done.load() == 3; }));
  // Up to three workers are idle now; after 5 ms without work they end until the one kept is left.
  EXPECT_TRUE(eventually([&] { return pool.threads() == 1; }));
  // The kept worker still takes work.
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
}

TEST(TaskPool, AtTheLimitTasksWaitForAWorker) {
  TaskPool pool(TaskPoolOptions{1, 1, 30'000ms});
  std::counting_semaphore<64> release(0);
  std::atomic<int> done{0};
  pool.post([&] {
    release.acquire();
    ++done;
  });
  // The only worker is blocked and the limit is one, so this task can only queue.
  pool.post([&] { ++done; });
  EXPECT_EQ(pool.threads(), 1u);
  release.release();
  EXPECT_TRUE(eventually([&] { return done.load() == 2; }));
}

TEST(TaskPool, ATaskThatThrowsDoesNotEndItsWorker) {
  TaskPool pool(TaskPoolOptions{1, 1, 30'000ms});
  pool.post([] { throw std::runtime_error("boom"); });
  std::promise<void> ran;
  // With a limit of one, this runs only if the worker outlived the exception.
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace lvx
