#pragma once
// Calls into the sound devices and the player's media session each run on a short-lived
// thread of their own that prepares itself first (COM where the platform has it).

#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/result.h"

namespace lvx {

class ComThreads {
 public:
  virtual ~ComThreads() = default;
  // Prepares the calling thread for device calls.
  virtual Status start_com() = 0;
};

inline constexpr const char* kDeviceCallPanicked = "a sound device call panicked";

// Runs `call` on a new thread that starts COM first, and waits for it. A failed start gives
// "could not start COM"; anything thrown inside gives "a sound device call panicked", so
// no exception reaches the caller.
template <class T>
Result<T> run_on_com_thread(ComThreads& com, const std::function<Result<T>()>& call) {
  std::optional<Result<T>> result;
  bool panicked = false;
  try {
    std::thread worker([&] {
      try {
        if (Status started = com.start_com(); !started.ok()) {
          result.emplace(error_with_cause("could not start COM", started.error()));
          return;
        }
        result.emplace(call());
      } catch (...) {
        panicked = true;
      }
    });
    worker.join();
  } catch (const std::system_error& e) {
    return Error(e.what()).with_context("could not start a worker thread");
  }
  if (panicked || !result) return Error(kDeviceCallPanicked);
  return std::move(*result);
}

}  // namespace lvx
