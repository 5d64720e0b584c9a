#pragma once
// One ordered record of the calls every fake saw, so a test can read a whole scenario.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lvx::testing {

class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls that begin with `prefix`, in order.
  std::vector<std::string> matching(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& call : calls_) {
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
  }
  std::size_t count(std::string_view prefix) const { return matching(prefix).size(); }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace lvx::testing
