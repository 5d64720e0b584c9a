#pragma once
// The song search's memory of recent results, shared by the host's searches and the
// guests'. Small on purpose: a full cache is emptied rather than aged.
//
// Threads: any; the lock is held only to look up or store, never while searching.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/records/replies.h"

namespace lvx {

class SearchCache {
 public:
  static constexpr std::size_t kLimit = 50;

  std::optional<std::vector<SongHit>> find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = hits_.find(key);
    if (found == hits_.end()) return std::nullopt;
    return found->second;
  }

  // A cache this full is emptied before the new result goes in; the later of two stores
  // of one key stays.
  void store(std::string key, std::vector<SongHit> hits) {
    std::lock_guard lock(mutex_);
    if (hits_.size() >= kLimit) hits_.clear();
    hits_.insert_or_assign(std::move(key), std::move(hits));
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return hits_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<SongHit>> hits_;  // guarded by mutex_
};

}  // namespace lvx
