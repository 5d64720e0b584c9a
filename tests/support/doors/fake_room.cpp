/*
 * Plays both sides of a room for the doors. Starting a link appends its config, its peer and an
 * empty list of sent texts at the same index, so one index names one link in all three. HTTP
 * requests go through the fake client to answer, which looks up what the setters stored. One mutex
 * guards this state, and because it is not recursive, methods that call peer() or sent() do so
 * without holding it.
 */
#include "tests/support/doors/fake_room.h"

#include "common/json.h"
#include "guests/messages.h"

namespace lvx::testing {

FakeRoom::FakeRoom() : http_(std::make_shared<FakeHttpClient>()) {
  http_->set_handler([this](const HttpRequest& request) { return answer(request); });
}

std::function<Link(LinkConfig)> FakeRoom::starter() {
  return [this](LinkConfig config) {
    LinkPair pair = open_link_pair();
    std::lock_guard lock(mutex_);
    configs_.push_back(std::move(config));
    peers_.push_back(std::move(pair.peer));
    sent_.emplace_back();
    return std::move(pair.link);
  };
}

std::size_t FakeRoom::links() const {
  std::lock_guard lock(mutex_);
  return configs_.size();
}

LinkConfig FakeRoom::config(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return configs_.at(index);
}

// Needs at least one started link. The reference is used after the lock is gone, which works
// because appending to a deque leaves references to its elements valid.
LinkPeer& FakeRoom::peer() {
  std::lock_guard lock(mutex_);
  return peers_.back();
}

LinkPeer& FakeRoom::peer(std::size_t index) {
  std::lock_guard lock(mutex_);
  return peers_.at(index);
}

void FakeRoom::connect() {
  LinkPeer& newest = peer();
  newest.set_connected(true);
  newest.deliver(FromRoom{FromRoom::Again{}});
}

void FakeRoom::deliver(FromRoom message) { peer().deliver(std::move(message)); }

// The caller holds mutex_. Texts taken from the peer are moved into sent_, so repeated calls to
// sent() still return the earlier ones.
void FakeRoom::drain_locked(std::size_t index) {
  for (std::string& text : peers_[index].take_outgoing()) sent_[index].push_back(std::move(text));
}

std::vector<std::string> FakeRoom::sent() {
  std::lock_guard lock(mutex_);
  if (peers_.empty()) return {};
  drain_locked(peers_.size() - 1);
  return sent_.back();
}

std::vector<std::string> FakeRoom::sent(std::string_view type) {
  // Matches compact JSON, with no space after the colon, anywhere in the text.
  const std::string tag = "\"type\":\"" + std::string(type) + "\"";
  std::vector<std::string> found;
  for (std::string& text : sent())
    if (text.find(tag) != std::string::npos) found.push_back(std::move(text));
  return found;
}

void FakeRoom::clear_sent() {
  std::lock_guard lock(mutex_);
  if (peers_.empty()) return;
  // Drains first, so texts still waiting in the peer are dropped too and do not turn up in the
  // next sent().
  drain_locked(peers_.size() - 1);
  sent_.back().clear();
}

void FakeRoom::set_photos(const std::string& code, std::vector<Photo> photos) {
  std::lock_guard lock(mutex_);
  // Replaces the whole entry, so a room set to 410 earlier answers 200 again.
  rooms_[code] = RoomHttp{std::move(photos), 200};
}

void FakeRoom::set_room_gone(const std::string& code) { set_photo_list_status(code, 410); }

void FakeRoom::set_photo_list_status(const std::string& code, std::uint16_t status) {
  std::lock_guard lock(mutex_);
  // Keeps a list set earlier; putting the status back to 200 shows it again.
  rooms_[code].list_status = status;
}

void FakeRoom::set_photo(std::uint32_t id, std::string bytes) {
  std::lock_guard lock(mutex_);
  photo_bytes_[id] = std::move(bytes);
  photo_failures_.erase(id);
}

void FakeRoom::fail_photo(std::uint32_t id, std::uint16_t status) {
  std::lock_guard lock(mutex_);
  photo_failures_[id] = status;
}

void FakeRoom::stall_photo(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  stalled_.insert(id);
  released_ = false;
}

void FakeRoom::release_stalled() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
    stalled_.clear();
  }
  // Notifies after the lock is released, so a woken request does not run straight into a held
  // mutex.
  release_.notify_all();
}

void FakeRoom::set_close_status(std::uint16_t status) {
  std::lock_guard lock(mutex_);
  close_status_ = status;
}

std::vector<std::string> FakeRoom::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeRoom::close_bodies() const {
  std::lock_guard lock(mutex_);
  return close_bodies_;
}

Result<HttpResponse> FakeRoom::answer(const HttpRequest& request) {
  constexpr std::string_view kRoom = "/api/room/";
  const std::string& url = request.url;
  const auto at = url.find(kRoom);
  if (at == std::string::npos) return HttpResponse{.status = 404};
  const std::string rest = url.substr(at + kRoom.size());
  const auto slash = rest.find('/');
  if (slash == std::string::npos) return HttpResponse{.status = 404};
  const std::string code = rest.substr(0, slash);
  const std::string what = rest.substr(slash + 1);

  std::unique_lock lock(mutex_);
  if (what == "close") {
    calls_.push_back("close " + code);
    if (const auto* body = std::get_if<JsonBody>(&request.body)) close_bodies_.push_back(body->text);
    return HttpResponse{.status = close_status_};
  }
  if (what == "photos") {
    calls_.push_back("photos " + code);
    // A code no test has set gets a fresh entry here, and so answers 200 with an empty list.
    const RoomHttp& room = rooms_[code];
    if (room.list_status != 200) return HttpResponse{.status = room.list_status};
    List list{room.photos.value_or(std::vector<Photo>{})};
    return HttpResponse{.status = 200, .body = json::compact_text(list)};
  }
  if (what.starts_with("photos/")) {
    const std::string id_text = what.substr(7);
    calls_.push_back("photo " + code + " " + id_text);
    const auto id = static_cast<std::uint32_t>(std::stoul(id_text));
    if (stalled_.contains(id)) {
      // The wait gives up the mutex, so other calls go on meanwhile. Released or timed out, the
      // request then gets its ordinary answer.
      release_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
      calls_.push_back("photo " + code + " " + id_text + " ended");
    }
    // Looked up after any stall, so a change made meanwhile counts; a failure wins over stored
    // bytes.
    if (auto failed = photo_failures_.find(id); failed != photo_failures_.end()) return HttpResponse{.status = failed->second};
    auto found = photo_bytes_.find(id);
    if (found == photo_bytes_.end()) return HttpResponse{.status = 404};
    return HttpResponse{.status = 200, .body = found->second};
  }
  return HttpResponse{.status = 404};
}

std::string jpeg_bytes(std::size_t size, char fill) {
  // At least three bytes, to hold the marker: a size of 1 gives 3, and 16 gives the marker and 13
  // fillers.
  std::string bytes(size < 3 ? 3 : size, fill);
  bytes[0] = static_cast<char>(0xFF);
  bytes[1] = static_cast<char>(0xD8);
  bytes[2] = static_cast<char>(0xFF);
  return bytes;
}

}  // namespace lvx::testing
