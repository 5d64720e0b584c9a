#pragma once
// Every wait and timestamp goes through a Clock, so rules of seconds or days can be
// tested in microseconds with ManualClock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace lvx {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for intervals and time-outs.
  virtual MonoTime now() const = 0;
  // Calendar time, for what is stored or shown.
  virtual WallTime wall_now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;

  std::int64_t unix_seconds() const;
  std::int64_t unix_millis() const;
};

// The real clocks of the system. Thread-safe.
Clock& system_clock();

// A clock that moves only when told; sleeping advances it at once. Thread-safe.
class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary monotonic point and at the given unix time.
  explicit ManualClock(WallTime start_wall = WallTime(std::chrono::seconds(1'800'000'000)));

  MonoTime now() const override;
  WallTime wall_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) override;

  void advance(std::chrono::nanoseconds duration);
  void set_wall(WallTime wall);
  // How many times sleep_for was called; lets tests see that a loop waited.
  std::uint64_t sleeps() const { return sleeps_.load(); }

 private:
  mutable std::mutex mutex_;
  std::chrono::nanoseconds elapsed_{0};
  WallTime wall_;
  std::atomic<std::uint64_t> sleeps_{0};
};

}  // namespace lvx
