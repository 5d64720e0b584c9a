#pragma once
// The guests' search requests on their way from the reaction relay to the one worker that
// serves them. Bounded so a flood of searches from the room is answered "busy" at once
// instead of piling up.
//
// Threads: any number of senders; one receiver at a time (the worker).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace lvx {

struct GuestSearch {
  std::uint32_t guest = 0;
  std::uint64_t ask = 0;
  std::string words;

  friend bool operator==(const GuestSearch&, const GuestSearch&) = default;
};

class GuestSearches {
 public:
  static constexpr std::size_t kCapacity = 12;

  // Never waits: false when the channel is full or closed.
  bool try_send(GuestSearch search) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || waiting_.size() >= kCapacity) return false;
      waiting_.push_back(std::move(search));
    }
    ready_.notify_one();
    return true;
  }

  // Waits for the next request; none once the channel is closed and drained.
  std::optional<GuestSearch> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty()) return std::nullopt;
    GuestSearch next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // The worker is gone: nobody will answer what is sent now.
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

  // Held by the worker for as long as it runs, so only one worker takes requests.
  std::mutex receiver_lock;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<GuestSearch> waiting_;
  bool closed_ = false;
};

}  // namespace lvx
