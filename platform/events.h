#pragma once
// The two events the core sends to the windows ("view" and "reaction"). The window shell
// delivers them to every open window; tests record them.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace lvx {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // The payload is already JSON text. Fails once the windows are gone for good.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
};

// Keeps every event; can be told to fail so a loop's end on a lost shell can be shown.
class RecordingEvents final : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
    friend bool operator==(const Event&, const Event&) = default;
  };

  Status emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    if (fail_after_ == 0) return Error("the windows are gone");
    if (fail_after_ > 0) --fail_after_;
    events_.push_back({std::string(event), std::string(payload_json)});
    return {};
  }

  // Every emit after the next `count` ones fails; a negative count never fails.
  void fail_after(int count) {
    std::lock_guard lock(mutex_);
    fail_after_ = count;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<Event> named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> found;
    for (const Event& event : events_)
      if (event.name == name) found.push_back(event);
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  int fail_after_ = -1;
};

}  // namespace lvx
