#pragma once
// The doors: the open party with its room on the guest relay, the past parties, the recap
// on the stage, the rooms of ended parties still to be looked after, and the guests' state.
//
// Threads: every member that changes has a lock of its own and each is held only for a
// copy or a short update. The only nesting: the guests' lock is taken before the open
// party's lock when a room link starts. wish_lock and doors_lock are whole-operation locks
// taken first.
// No lock is held across a relay call, a link start or a sleep; "rooms.json" and
// "parties.json" are saved under their list's lock so that two writers never interleave.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/host/host.h"
#include "app/doors/photo_fetches.h"
#include "app/records/files.h"
#include "app/records/party.h"
#include "app/records/past.h"
#include "app/records/problems.h"
#include "app/records/view.h"
#include "common/clock.h"
#include "common/log.h"
#include "guests/link.h"
#include "guests/room_http.h"
#include "platform/environment.h"
#include "platform/random.h"
#include "platform/secrets.h"

namespace lvx {

// The relay service's own address, used unless LVX_GUESTS names a local test relay.
inline constexpr std::string_view kBuiltInRelayBase = "https://guests.lvx.app";
inline constexpr std::string_view kDefaultPartyName = "Tonight at ours";
inline constexpr std::size_t kPartyNameLimit = 40;
inline constexpr std::int64_t kStalePartySeconds = 129'600;  // 36 hours
inline constexpr std::size_t kPastPartyLimit = 200;
inline constexpr std::size_t kFoundSongsLimit = 3000;

// What the doors reach outside the data folder. The program binds the platform's and the
// guest room client's; tests bind a manual clock, simulated secrets and fake links.
struct DoorsDeps {
  Clock& clock;
  Environment& env;
  SecretStore& secrets;
  RandomSource& random;
  RoomAgent agent;
  std::function<Link(LinkConfig)> start_link;
  std::string built_in_relay{kBuiltInRelayBase};
  PhotoFetchRunner run_photo_fetch{};  // none: a detached thread per fetch
};

// The song clock as last told to the room.
struct RoomClock {
  MonoTime at;
  std::uint64_t version = 0;
  double ms = 0.0;
  float speed = 1.0f;
  bool playing = false;
};

// The open party's room link and what the room and the host last told each other.
struct GuestsState {
  std::optional<Link> link;
  std::string link_code;  // the party the link was opened for
  std::vector<Guest> guests;  // the room's last list, without removed guests
  std::vector<std::uint32_t> stored_photos;  // photo files in the open party's folder
  std::optional<std::vector<Photo>> shared_photos;  // none until the room sends a list
  std::optional<std::pair<std::string, MonoTime>> last_state;
  std::optional<std::uint64_t> last_text_version;
  std::optional<RoomClock> last_clock;
  std::optional<MonoTime> last_link_attempt;
};

// The rooms of ended parties still to be closed on the relay and emptied of photos.
struct LeftRooms {
  std::filesystem::path file;
  std::mutex mutex;
  std::vector<Left> rooms;  // guarded by mutex; no two share a code
  std::mutex next_mutex;
  std::optional<MonoTime> next_look;  // guarded by next_mutex; none: due now
  std::atomic<std::uint32_t> failures{0};
};

class DoorsStore;
using Housekeeping = std::function<void(DoorsStore&)>;

class DoorsStore final : public DoorsPart {
 public:
  DoorsStore(std::filesystem::path data_folder, DoorsDeps deps);

  std::uint64_t guests_here() override;
  bool party_open() override;
  void record_sung(const std::vector<Sung>& sung) override;
  void party_tick() override;
  void doors_loop() override;
  void recap_hide() override;
  std::optional<DoorsView> doors_view() override;
  std::optional<RecapView> recap_view() override;
  std::optional<std::uint32_t> guest_photo(std::uint32_t guest) override;
  GuestSearches& guest_searches() override { return searches; }
  void remember_found_songs(const std::vector<Wish>& songs) override;
  void answer_guest(std::uint32_t guest, std::uint64_t ask, const GuestAnswer& answer) override;

  // Runs one housekeeping cycle; installed by whoever builds the store for the program.
  void set_housekeeping(Housekeeping work) { housekeeping_ = std::move(work); }

  std::uint64_t unix_now() const;
  std::filesystem::path photos_root() const { return data_folder / "photos"; }
  std::filesystem::path party_folder(std::string_view folder) const;

  // Queues a message for the room when a link exists. The caller holds guests_mutex.
  static void send_to_room(const GuestsState& state, std::string text);

  const std::filesystem::path data_folder;
  DoorsDeps deps;
  PhotoFetches photo_fetches;
  std::optional<std::string> relay_base;
  GuestSearches searches;
  LeftRooms rooms;

  std::mutex party_mutex;
  std::optional<OpenParty> party;  // guarded by party_mutex
  std::mutex past_mutex;
  std::vector<PastParty> past;  // guarded by past_mutex; newest first
  bool past_unsaved = false;    // guarded by past_mutex: the last save failed
  std::mutex recap_mutex;
  std::optional<RecapView> shown_recap;  // guarded by recap_mutex
  std::mutex retry_mutex;
  std::optional<MonoTime> photo_retry;  // guarded by retry_mutex
  std::mutex guests_mutex;
  GuestsState guests;  // guarded by guests_mutex
  std::mutex found_mutex;
  std::map<std::string, Wish> found_songs;  // guarded by found_mutex
  std::mutex wish_lock;
  // Held through open_doors and close_doors, so a closing that is still ending the old
  // party never takes the room of the party opened meanwhile.
  std::mutex doors_lock;
  std::atomic<bool> party_changed{false};
  std::atomic<bool> key_failure_told{false};

  // Failures that a failing disk or relay repeats every second or so, each said sparingly.
  RepeatedFailure party_unsaved{"could not save the party"};
  RepeatedFailure past_unsaved_failure{"could not save the party that is over"};
  RepeatedFailure rooms_unsaved{"could not save which rooms are left"};
  RepeatedFailure not_ended{"a party could not be ended yet"};
  RepeatedFailure old_party_failure{"could not look after an old party"};
  RepeatedFailure photo_failure{"a photo could not be fetched"};

  // The failures of saving that list, told sparingly.
  void note_rooms_saved(const Status& saved);

 private:
  Housekeeping housekeeping_;
};

// The doors of the host; none when the host was built without them (tests of other parts).
DoorsStore* find_doors(Host& host);

// Builds the store of a data folder: loads the three files, ends a party older than 36
// hours and links a party that is still open to its room again.
std::unique_ptr<DoorsStore> open_doors_store(const std::filesystem::path& data_folder, DoorsDeps deps);

std::optional<std::string> guests_relay_base_url(const Environment& env, std::string_view built_in);
Result<std::string> make_guest_code(RandomSource& random);
std::string clean_party_name(std::string_view name);

// None or the problem; opening while a party is open changes nothing and is no failure.
std::optional<DoorProblem> open_doors(Host& host, std::string_view name, const HouseRules& rules);
void close_doors(Host& host);
void set_house_rules(Host& host, const HouseRules& rules);

// Store-level steps of a party's life, shared with the housekeeping and the relay.
void open_room_link(DoorsStore& store, const std::string& key);
std::optional<DoorProblem> retry_room_link(DoorsStore& store);
void end_party(DoorsStore& store, const OpenParty& party);
// The room of a party whose stored file did not read, to be closed by the housekeeping.
void remember_unreadable_party(DoorsStore& store, const PartyTraces& traces);
void save_past_party(DoorsStore& store, PastParty party);
void set_rooms_deadline(DoorsStore& store, std::uint64_t seconds);
HouseRules clamp_house_rules(HouseRules rules);

// The detail text of a failure: its message and causes joined by ": ".
std::string door_problem_text(const DoorProblem& problem);

}  // namespace lvx
