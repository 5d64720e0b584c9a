/*
 * Runs the periodic upkeep of guest rooms: it tells left rooms that their party is over, brings
 * photos to disk, forgets old rooms and retries unsaved files. housekeeping_cycle drives it all,
 * and the rest of the file is its steps. State lives in DoorsStore under several mutexes; the
 * steps copy what they need under a lock, make their room calls without it, then lock again and
 * check that the room or party is still the same one. Photo fetches are started in one step and
 * their outcomes collected in another, often in a later cycle.
 */
#include "app/rooms/rooms.h"

#include <algorithm>
#include <optional>
#include <set>

#include "app/doors/photos.h"
#include "app/records/files.h"
#include "common/json.h"
#include "common/log.h"
#include "guests/key.h"

namespace lvx {
namespace {

bool due(DoorsStore& store) {
  std::lock_guard lock(store.rooms.next_mutex);
  // No deadline yet counts as due, so the first cycle looks at once.
  return !store.rooms.next_look || store.deps.clock.now() >= *store.rooms.next_look;
}

// Keeps the order of ids: {1, 2, 3} without {2} gives {1, 3}.
std::vector<std::uint32_t> without(const std::vector<std::uint32_t>& ids, const std::vector<std::uint32_t>& hidden) {
  std::vector<std::uint32_t> kept;
  for (std::uint32_t id : ids)
    if (std::find(hidden.begin(), hidden.end(), id) == hidden.end()) kept.push_back(id);
  return kept;
}

std::vector<std::uint32_t> ids_of(const std::vector<Photo>& photos) {
  std::vector<std::uint32_t> ids;
  for (const Photo& photo : photos) ids.push_back(photo.id);
  return ids;
}

void retry_unsaved_past(DoorsStore& store) {
  std::lock_guard lock(store.past_mutex);
  // Nothing is written unless an earlier save failed; a new failure leaves the flag set for the
  // next cycle.
  if (!store.past_unsaved) return;
  Status saved = save_parties_file(store.data_folder, store.past);
  store.past_unsaved = !saved.ok();
  if (saved.ok()) {
    store.past_unsaved_failure.succeeded();
  } else {
    store.past_unsaved_failure.failed(saved.error(), store.deps.clock.now());
  }
}

void save_past_party_with_photos(DoorsStore& store, const Left& entry) {
  // A left party is recorded from here only once at least one of its photos is on disk.
  if (!list_photo_ids(store.party_folder(entry.folder)).empty())
    save_past_party(store, PastParty{entry.opened, entry.folder, entry.recap, {}});
}

void count_failed_cycle(DoorsStore& store) {
  // fetch_add returns the count before this failure, so the first failure waits the shortest time.
  // The deadline set here replaces the regular one that look_after_left_rooms set earlier in the
  // cycle.
  const std::uint32_t before = store.rooms.failures.fetch_add(1);
  set_rooms_deadline(store, rooms_retry_seconds(before));
}

// Returns a copy, so the caller can use the entry after the lock is released.
std::optional<Left> left_room(DoorsStore& store, const std::string& code) {
  std::lock_guard lock(store.rooms.mutex);
  for (const Left& entry : store.rooms.rooms)
    if (entry.code == code) return entry;
  return std::nullopt;
}

// What the photo fetches that ended since the last look came to: a left room's failure
// fails the rooms' cycle like its other calls, its photos may make its past party; the
// open party's failure waits out the retry time.
void collect_photo_fetches(DoorsStore& store, bool& rooms_failed) {
  for (auto& [code, outcome] : store.photo_fetches.take_finished()) {
    if (const std::optional<Left> entry = left_room(store, code)) {
      if (!outcome.ok()) {
        store.old_party_failure.failed(outcome.error(), store.deps.clock.now());
        rooms_failed = true;
      }
      // Done after a failed fetch too, since some photos may have arrived before it failed.
      save_past_party_with_photos(store, *entry);
      continue;
    }
    std::optional<std::string> folder;
    std::vector<std::uint32_t> removed;
    {
      std::lock_guard lock(store.party_mutex);
      // The party may have closed or another may have opened while the fetch ran, so its code is
      // compared before its folder is used.
      if (store.party && store.party->code == code) {
        folder = store.party->folder;
        removed = store.party->removed_photos;
      }
    }
    if (folder) {
      std::vector<std::uint32_t> stored = without(list_photo_ids(store.party_folder(*folder)), removed);
      std::lock_guard lock(store.guests_mutex);
      // Checked again under this lock, because the guests' state can move to another room after
      // the party was read.
      if (store.guests.link_code == code) store.guests.stored_photos = std::move(stored);
    }
    if (!outcome.ok()) {
      store.photo_failure.failed(outcome.error(), store.deps.clock.now());
      std::lock_guard lock(store.retry_mutex);
      store.photo_retry = store.deps.clock.now() + std::chrono::seconds(kPhotoRetrySeconds);
    }
  }
}

PhotoFetch photo_fetch(DoorsStore& store, const RoomAddress& address, std::filesystem::path folder,
                       std::vector<std::uint32_t> ids) {
  // Ids already refused for this room are left out, so they are not asked for again.
  const std::set<std::uint32_t> refused = store.photo_fetches.refused(std::string(address.room));
  std::erase_if(ids, [&](std::uint32_t id) { return refused.contains(id); });
  return PhotoFetch{store.deps.agent, std::string(address.base), std::string(address.room), std::string(address.key),
                    std::move(folder), std::move(ids)};
}

// The rooms' close calls and photo lists; their photos are fetched beside the cycle.
void look_after_left_rooms(DoorsStore& store, const std::string& base, const std::string& key, bool& failed) {
  // Set before any work, so the next look is planned even when there are no left rooms; a failed
  // cycle shortens it afterwards.
  set_rooms_deadline(store, kRoomsEverySeconds);
  std::vector<Left> copy;
  {
    std::lock_guard lock(store.rooms.mutex);
    copy = store.rooms.rooms;
  }
  if (copy.empty()) return;
  const std::uint64_t now = store.unix_now();
  for (const Left& entry : copy) {
    Left updated = entry;
    const RoomAddress address{base, entry.code, key};
    bool close_failed = false;
    // Once a close call succeeds, told is saved with the rooms and the call is not repeated; until
    // then each look tries again.
    if (!entry.told) {
      Status closed = close_room(store.deps.agent, address, json::to_value(entry.recap));
      if (closed.ok()) {
        updated.told = true;
        store.not_ended.succeeded();
      } else {
        store.not_ended.failed(closed.error(), store.deps.clock.now());
        close_failed = true;
      }
    }
    const std::filesystem::path folder = store.party_folder(entry.folder);
    // Before the room is asked, so hidden photos leave the disk even if the call fails.
    delete_photos(folder, entry.hidden);
    Result<std::optional<List>> listed = room_photos(store.deps.agent, address);
    if (!listed.ok()) {
      store.old_party_failure.failed(listed.error(), store.deps.clock.now());
      failed = true;
    } else if (!listed.value()) {
      // An end time of 0 makes the entry's age the whole Unix time, far past the limit, so the
      // erase below drops it.
      updated.ended = 0;  // the room is gone: forget it now
    } else {
      // The room's list only adds photos: an empty or shorter list never deletes any. A
      // fetch still running may be writing one.
      if (!store.photo_fetches.running(entry.code)) delete_leftovers(folder);
      const std::vector<std::uint32_t> ids = without(ids_of(listed.value()->photos), entry.hidden);
      if (!ids.empty()) store.photo_fetches.start(photo_fetch(store, address, folder, ids));
      // A failed close counts only when the room still answered with a list; for a room that is
      // gone there is nothing left to close.
      failed = failed || close_failed;
    }
    std::lock_guard lock(store.rooms.mutex);
    auto& list = store.rooms.rooms;
    // Looked up again by code because the list may have changed during the calls. An entry removed
    // meanwhile is not put back.
    auto same = std::find_if(list.begin(), list.end(), [&](const Left& l) { return l.code == updated.code; });
    if (same != list.end()) *same = updated;
    // The comparison guards the unsigned subtraction: an end time 50 seconds ahead of now gives
    // age 0, where plain subtraction would wrap to a huge age and drop the room.
    std::erase_if(list, [&](const Left& l) { return (now > l.ended ? now - l.ended : 0) >= kLeftRoomDays * 86'400; });
    store.note_rooms_saved(save_rooms_file(store.data_folder, list));
  }
  // Uses the copy, so a room forgotten in the loop above can still leave its past party.
  for (const Left& entry : copy) save_past_party_with_photos(store, entry);
}

void look_after_open_party(DoorsStore& store, const std::string& base, const std::string& key) {
  std::string code;
  std::string folder_name;
  std::vector<std::uint32_t> removed;
  {
    std::lock_guard lock(store.party_mutex);
    if (!store.party) return;
    code = store.party->code;
    folder_name = store.party->folder;
    removed = store.party->removed_photos;
  }
  std::string link_code;
  std::optional<std::vector<Photo>> shared;
  {
    std::lock_guard lock(store.guests_mutex);
    link_code = store.guests.link_code;
    shared = store.guests.shared_photos;
  }
  const std::filesystem::path folder = store.party_folder(folder_name);
  // The host's own removals do not wait for the room.
  delete_photos(folder, removed);
  if (!store.photo_fetches.running(code)) delete_leftovers(folder);
  {
    std::lock_guard lock(store.retry_mutex);
    // Only the fetching side waits here; the host's removals and the leftovers above are handled
    // in each cycle.
    if (store.photo_retry && store.deps.clock.now() < *store.photo_retry) return;
  }
  // Without a list for this very party, the steps below could delete or fetch by another room's
  // photos.
  if (!shared || link_code != code) return;
  // While the party is open the room's list is the truth: a photo a guest took back goes.
  // An empty list may come from a room that does not know its photos yet: it deletes nothing.
  if (!shared->empty()) delete_photos(folder, without(list_photo_ids(folder), ids_of(*shared)));
  // With 1, 2 and 3 shared, 2 removed by the host and 1 on disk, only 3 is fetched.
  std::vector<std::uint32_t> wanted = without(ids_of(*shared), removed);
  std::erase_if(wanted, [&](std::uint32_t id) { return photo_exists(folder, id); });
  if (!wanted.empty()) store.photo_fetches.start(photo_fetch(store, RoomAddress{base, code, key}, folder, wanted));
  std::vector<std::uint32_t> stored = without(list_photo_ids(folder), removed);
  std::lock_guard lock(store.guests_mutex);
  if (store.guests.link_code == code) store.guests.stored_photos = std::move(stored);
}

}  // namespace

std::uint64_t rooms_retry_seconds(std::uint32_t failures) {
  // Waits grow as 1, 2, 4 times the first one. The shift stops at 6, or 64 times, so a long run of
  // failures cannot shift the value out of range; the regular interval caps the result.
  const std::uint64_t doubled = kRoomsRetryFirstSeconds << std::min<std::uint32_t>(failures, 6);
  return std::min(doubled, kRoomsEverySeconds);
}

void housekeeping_cycle(DoorsStore& store) {
  // Comes first because it needs neither key nor relay, so it runs even when the cycle ends early
  // below.
  retry_unsaved_past(store);
  Result<std::optional<std::string>> key = load_host_key(store.deps.secrets);
  if (!key.ok()) {
    // Said once; the store's error never holds the key itself.
    if (!store.key_failure_told.exchange(true)) log_failure("the host key could not be read", key.error());
    return;
  }
  // A readable key arms the message again, so a later failure is logged once more.
  store.key_failure_told.store(false);
  if (!key.value() || !store.relay_base) return;
  const std::string& base = *store.relay_base;
  // Read before look_after_left_rooms moves the deadline; asked afterwards, the cycle would no
  // longer look due and the failure count would not be reset.
  const bool rooms_due = due(store);
  bool rooms_failed = false;
  collect_photo_fetches(store, rooms_failed);
  if (rooms_due) look_after_left_rooms(store, base, *key.value(), rooms_failed);
  look_after_open_party(store, base, *key.value());
  // Fetches that ended meanwhile (at once, when they run in place) count in this cycle.
  collect_photo_fetches(store, rooms_failed);
  // A left room's failed fetch counts even in a cycle where the rooms were not due. The count
  // returns to 0 only after a due look without failure.
  if (rooms_failed) {
    count_failed_cycle(store);
  } else if (rooms_due) {
    store.rooms.failures.store(0);
  }
}

std::unique_ptr<DoorsStore> open_doors_with_housekeeping(const std::filesystem::path& data_folder, DoorsDeps deps) {
  std::unique_ptr<DoorsStore> store = open_doors_store(data_folder, std::move(deps));
  store->set_housekeeping(housekeeping_cycle);
  return store;
}

std::function<std::unique_ptr<DoorsPart>(const std::filesystem::path&)> program_doors(const Platform& platform) {
  // Captures a copy of platform, so the returned function does not refer to the caller's Platform
  // object; each call builds its own deps and store.
  return [platform](const std::filesystem::path& data_folder) -> std::unique_ptr<DoorsPart> {
    DoorsDeps deps{platform.clock, platform.env, platform.secrets, platform.random, room_agent(),
                   [](LinkConfig config) { return start_link(std::move(config)); }};
    return open_doors_with_housekeeping(data_folder, std::move(deps));
  };
}

}  // namespace lvx
