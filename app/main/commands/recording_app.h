#pragma once
// For the commands' tests: an application handle that records what the commands asked of
// it and fails on demand.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/main/app_handle.h"

namespace lvx::testing {

class RecordingApp final : public AppHandle {
 public:
  Status open_stage() override { return record("open_stage"); }
  Status toggle_full_screen() override { return record("toggle_full_screen"); }
  Status fit_main_window() override { return record("fit_main_window"); }
  void start_update_look() override { (void)record("start_update_look"); }
  void start_update_install() override { (void)record("start_update_install"); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The window calls fail with this message while it is set.
  void fail_windows(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }

 private:
  Status record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (failure_) return Error(*failure_);
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<std::string> failure_;
};

}  // namespace lvx::testing
