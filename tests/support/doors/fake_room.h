#pragma once
// The guests' room as the doors see it, without a relay: every room link the doors start
// is a handle paired with a peer the test drives, and the room's HTTP calls (photo lists,
// photos, closing) are answered from what the test set per room code.
//
// Threads: members may be called from the test's thread and the host's threads at once.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "guests/link.h"
#include "guests/room_http.h"
#include "tests/support/fake_http_client.h"

namespace lvx::testing {

class FakeRoom {
 public:
  FakeRoom();

  // What the doors call to start a link; each start is recorded with its peer.
  std::function<Link(LinkConfig)> starter();
  RoomAgent agent() const { return RoomAgent{http_, Millis{20'000}}; }

  // ---- links ----
  std::size_t links() const;
  LinkConfig config(std::size_t index) const;
  // The newest link's peer.
  LinkPeer& peer();
  LinkPeer& peer(std::size_t index);
  // Connects the newest link and delivers "again" as the real link does.
  void connect();
  void deliver(FromRoom message);
  // Texts the host queued for the room on the newest link, oldest first; kept until cleared.
  std::vector<std::string> sent();
  // Only the messages of that "type".
  std::vector<std::string> sent(std::string_view type);
  void clear_sent();

  // ---- HTTP, per room code ----
  // The photo list: present (JSON of the photos), gone (410) or a failure status.
  void set_photos(const std::string& code, std::vector<Photo> photos);
  void set_room_gone(const std::string& code);
  void set_photo_list_status(const std::string& code, std::uint16_t status);
  void set_photo(std::uint32_t id, std::string bytes);
  void fail_photo(std::uint32_t id, std::uint16_t status);
  // The photo's request waits until released (or ten seconds pass), as a stalled relay's
  // would; its end is recorded as "photo CODE ID ended".
  void stall_photo(std::uint32_t id);
  void release_stalled();
  void set_close_status(std::uint16_t status);
  // "close CODE", "photos CODE", "photo CODE ID" in the order asked.
  std::vector<std::string> calls() const;
  std::vector<std::string> close_bodies() const;
  std::vector<HttpRequest> requests() const { return http_->sent(); }

 private:
  Result<HttpResponse> answer(const HttpRequest& request);
  void drain_locked(std::size_t index);

  struct RoomHttp {
    std::optional<std::vector<Photo>> photos;
    std::uint16_t list_status = 200;
  };

  mutable std::mutex mutex_;
  std::shared_ptr<FakeHttpClient> http_;
  std::vector<LinkConfig> configs_;
  std::deque<LinkPeer> peers_;  // a deque keeps references stable
  std::vector<std::vector<std::string>> sent_;
  std::map<std::string, RoomHttp> rooms_;
  std::map<std::uint32_t, std::string> photo_bytes_;
  std::map<std::uint32_t, std::uint16_t> photo_failures_;
  std::uint16_t close_status_ = 200;
  std::set<std::uint32_t> stalled_;
  bool released_ = false;
  std::condition_variable release_;
  std::vector<std::string> calls_;
  std::vector<std::string> close_bodies_;
};

// A photo's bytes that pass the checks: the JPEG marker and some filler.
std::string jpeg_bytes(std::size_t size = 16, char fill = 'x');

}  // namespace lvx::testing
