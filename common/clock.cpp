/*
 * Supplies monotonic and wall time behind one interface, either from the system's clocks or from a
 * clock that moves only when told to. The manual clock derives both times from one elapsed offset
 * under a mutex, so advancing it moves them together. The Unix helpers build on wall_now() and
 * thus follow whichever clock is in use.
 */
#include "common/clock.h"

#include <thread>

namespace lvx {
namespace {

class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
  }
};

// A fixed origin so ManualClock's monotonic times are comparable across instances.
const MonoTime kManualOrigin = MonoTime(std::chrono::hours(1));

}  // namespace

std::int64_t Clock::unix_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
}

std::int64_t Clock::unix_millis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
}

Clock& system_clock() {
  // Never destroyed: detached threads (the room link) may still read it while the process
  // exits.
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

ManualClock::ManualClock(WallTime start_wall) : wall_(start_wall) {}

MonoTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return kManualOrigin + elapsed_;
}

WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_ + std::chrono::duration_cast<WallTime::duration>(elapsed_);
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) {
  // Counts zero and negative sleeps too. No lock is held here, since advance() takes the mutex
  // itself.
  sleeps_.fetch_add(1);
  if (duration.count() > 0) advance(duration);
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  elapsed_ += duration;
}

void ManualClock::set_wall(WallTime wall) {
  std::lock_guard lock(mutex_);
  // Takes off the elapsed time that wall_now() adds back: with 5 s elapsed, setting 100 s stores
  // 95 s. Monotonic time does not jump.
  wall_ = wall - std::chrono::duration_cast<WallTime::duration>(elapsed_);
}

}  // namespace lvx
