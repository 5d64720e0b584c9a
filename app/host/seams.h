#pragma once
// What the party host reaches through narrow interfaces besides the platform: the
// player's media session and the doors (open party, guests, recap) whose own part of the
// host arrives later. The program binds the real clients; tests bind scripted fakes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host/guest_searches.h"
#include "app/records/party.h"
#include "app/records/room.h"
#include "app/records/view.h"
#include "common/clock.h"
#include "common/result.h"
#include "lyrics/cache.h"
#include "lyrics/lyrics.h"
#include "platform/media_session.h"

namespace lvx {

// The player's media session. Must be called on a thread that has started COM.
class MediaTransport {
 public:
  virtual ~MediaTransport() = default;
  // True when the player's session took the command, false when there is no session.
  // The position (ms, a negative one counts as 0) is used by ChangePosition only.
  virtual Result<bool> media_session_command(MediaCommand command, std::int64_t position_ms) = 0;
};

// The desktop's media sessions through the lyrics client.
class SessionTransport final : public MediaTransport {
 public:
  explicit SessionTransport(MediaSessions& sessions) : sessions_(sessions) {}
  Result<bool> media_session_command(MediaCommand command, std::int64_t position_ms) override;

 private:
  MediaSessions& sessions_;
};

// The doors: the open party with its guests, sung songs and recap. Each call takes the
// doors' own lock for its work and no other lock of the host.
class DoorsPart {
 public:
  virtual ~DoorsPart() = default;
  // Guests marked here (connected to the room).
  virtual std::uint64_t guests_here() = 0;
  virtual bool party_open() = 0;
  // Appends to the open party's sung songs and marks it changed; dropped without a party.
  virtual void record_sung(const std::vector<Sung>& sung) = 0;
  // Saves "party.json" when the open party changed.
  virtual void party_tick() = 0;
  // The once-a-second housekeeping of parties and rooms.
  virtual void doors_loop() = 0;
  virtual void recap_hide() = 0;

  // The parts of the view snapshot that the doors fill.
  virtual std::optional<DoorsView> doors_view() = 0;
  virtual std::optional<RecapView> recap_view() = 0;
  // The first of the guest's shared photos that is already stored for the open party.
  virtual std::optional<std::uint32_t> guest_photo(std::uint32_t guest) = 0;

  // The guests' searches: the relay offers them here, the search worker takes them, keeps
  // what it found for the guests' wishes and answers through the room.
  virtual GuestSearches& guest_searches() = 0;
  virtual void remember_found_songs(const std::vector<Wish>& songs) = 0;
  virtual void answer_guest(std::uint32_t guest, std::uint64_t ask, const GuestAnswer& answer) = 0;
};

// Until the doors are built: no party, no guests, nothing to save.
class NoDoors final : public DoorsPart {
 public:
  std::uint64_t guests_here() override { return 0; }
  bool party_open() override { return false; }
  void record_sung(const std::vector<Sung>&) override {}
  void party_tick() override {}
  void doors_loop() override {}
  void recap_hide() override {}
  std::optional<DoorsView> doors_view() override { return std::nullopt; }
  std::optional<RecapView> recap_view() override { return std::nullopt; }
  std::optional<std::uint32_t> guest_photo(std::uint32_t) override { return std::nullopt; }
  GuestSearches& guest_searches() override { return searches_; }
  void remember_found_songs(const std::vector<Wish>&) override {}
  void answer_guest(std::uint32_t, std::uint64_t, const GuestAnswer&) override {}

 private:
  GuestSearches searches_;
};

// A float of milliseconds as whole ms towards zero; NaN counts as 0, and values beyond
// 64 bits saturate.
std::int64_t saturating_ms(float ms);

// A song length in whole ms, saturating at the largest signed 64-bit count.
std::int64_t length_ms(const SongLength& length);

}  // namespace lvx
