#pragma once
// Include in exactly one source file of a test program: replaces the global allocator so
// that an allocation inside an audio period (AudioPeriodScope) prints where it was asked
// for and aborts (a free there too), which fails the test that ran the period. Every other allocation goes
// on to malloc.

#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "audio/engine/audio_period.h"

// The replacements pair malloc with free; GCC cannot see that through the inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace lvx::audio::trap {
inline constexpr char kMessage[] = "allocated or freed inside an audio period\n";
inline void check_period() {
  if (!in_audio_period()) return;
  (void)!write(2, kMessage, sizeof kMessage - 1);
  void* frames[32];
  backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
  std::abort();
}
}  // namespace lvx::audio::trap

void* operator new(std::size_t size) {
  lvx::audio::trap::check_period();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  lvx::audio::trap::check_period();
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept {
  if (p != nullptr) lvx::audio::trap::check_period();
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
