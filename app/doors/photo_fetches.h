#pragma once
// The guests' photos are fetched away from the housekeeping thread, so that one stalling
// photo holds up neither a room's close call nor a past party's save. At most one fetch
// runs per room; each runs on a thread of its own and leaves its outcome for the next
// housekeeping cycle to collect. A photo refused for what it holds (too big, not a JPEG)
// is not fetched again for that room.
//
// Threads: every member may be called from any thread; the fetches touch only their own
// copies and the photo files of their folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "guests/room_http.h"

namespace lvx {

// What a fetch runs on: the program's default is a detached thread of its own; tests may
// run the work at once.
using PhotoFetchRunner = std::function<void(std::function<void()>)>;

struct PhotoFetch {
  RoomAgent agent;
  std::string base;  // the relay's address
  std::string room;  // the room code
  std::string key;   // the host key
  std::filesystem::path folder;
  std::vector<std::uint32_t> ids;  // in the room's order
};

class PhotoFetches {
 public:
  explicit PhotoFetches(PhotoFetchRunner runner = {});

  // Starts fetching the listed photos the folder lacks, unless a fetch for that room
  // still runs; says whether one started.
  bool start(PhotoFetch fetch);
  bool running(const std::string& room) const;
  // The fetches that ended since the last call: the room and the last failure, if any.
  std::vector<std::pair<std::string, Status>> take_finished();
  // The photos of that room refused for what they hold.
  std::set<std::uint32_t> refused(const std::string& room) const;

  struct Shared {
    mutable std::mutex mutex;
    std::set<std::string> running;                            // guarded by mutex
    std::vector<std::pair<std::string, Status>> finished;     // guarded by mutex
    std::map<std::string, std::set<std::uint32_t>> refused;   // guarded by mutex
  };

 private:
  std::shared_ptr<Shared> shared_;
  PhotoFetchRunner runner_;
};

}  // namespace lvx
