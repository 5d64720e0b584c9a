#include "app/rooms/rooms.h"

#include <algorithm>

#include "app/doors/photos.h"
#include "app/records/files.h"
#include "common/json.h"
#include "common/log.h"
#include "guests/key.h"

namespace lvx {
namespace {

bool due(DoorsStore& store) {
  std::lock_guard lock(store.rooms.next_mutex);
  return !store.rooms.next_look || store.deps.clock.now() >= *store.rooms.next_look;
}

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
  if (!store.past_unsaved) return;
  Status saved = save_parties_file(store.data_folder, store.past);
  store.past_unsaved = !saved.ok();
  if (saved.ok()) {
    store.past_unsaved_failure.succeeded();
  } else {
    store.past_unsaved_failure.failed(saved.error(), store.deps.clock.now());
  }
}

void look_after_left_rooms(DoorsStore& store, const std::string& base, const std::string& key) {
  set_rooms_deadline(store, kRoomsEverySeconds);
  std::vector<Left> copy;
  {
    std::lock_guard lock(store.rooms.mutex);
    copy = store.rooms.rooms;
  }
  if (copy.empty()) return;
  const std::uint64_t now = store.unix_now();
  bool failed = false;
  for (const Left& entry : copy) {
    Left updated = entry;
    const RoomAddress address{base, entry.code, key};
    bool close_failed = false;
    if (!entry.told) {
      Status closed = close_room(store.deps.agent, address, json::to_value(entry.recap));
      if (closed.ok()) {
        updated.told = true;
      } else {
        store.not_ended.failed(closed.error(), store.deps.clock.now());
        close_failed = true;
      }
    }
    const std::filesystem::path folder = store.party_folder(entry.folder);
    delete_photos(folder, entry.hidden);
    Result<std::optional<List>> listed = room_photos(store.deps.agent, address);
    if (!listed.ok()) {
      store.old_party_failure.failed(listed.error(), store.deps.clock.now());
      failed = true;
    } else if (!listed.value()) {
      updated.ended = 0;  // the room is gone: forget it now
    } else {
      // The room's list only adds photos: an empty or shorter list never deletes any.
      delete_leftovers(folder);
      Status synced = sync_room_photos(store.deps.agent, address, folder, without(ids_of(listed.value()->photos), entry.hidden));
      if (!synced.ok()) {
        store.old_party_failure.failed(synced.error(), store.deps.clock.now());
        failed = true;
      }
      failed = failed || close_failed;
    }
    std::lock_guard lock(store.rooms.mutex);
    auto& list = store.rooms.rooms;
    auto same = std::find_if(list.begin(), list.end(), [&](const Left& l) { return l.code == updated.code; });
    if (same != list.end()) *same = updated;
    std::erase_if(list, [&](const Left& l) { return (now > l.ended ? now - l.ended : 0) >= kLeftRoomDays * 86'400; });
    store.note_rooms_saved(save_rooms_file(store.data_folder, list));
  }
  if (failed) {
    const std::uint32_t before = store.rooms.failures.fetch_add(1);
    set_rooms_deadline(store, rooms_retry_seconds(before));
  } else {
    store.rooms.failures.store(0);
  }
  for (const Left& entry : copy) {
    if (!list_photo_ids(store.party_folder(entry.folder)).empty())
      save_past_party(store, PastParty{entry.opened, entry.folder, entry.recap, {}});
  }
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
  // Only the host's own removals delete photos, and they do not wait for the room.
  delete_photos(folder, removed);
  delete_leftovers(folder);
  {
    std::lock_guard lock(store.retry_mutex);
    if (store.photo_retry && store.deps.clock.now() < *store.photo_retry) return;
  }
  if (!shared || link_code != code) return;
  Status synced = sync_room_photos(store.deps.agent, RoomAddress{base, code, key}, folder, without(ids_of(*shared), removed));
  std::vector<std::uint32_t> stored = without(list_photo_ids(folder), removed);
  {
    std::lock_guard lock(store.guests_mutex);
    store.guests.stored_photos = std::move(stored);
  }
  if (!synced.ok()) {
    store.photo_failure.failed(synced.error(), store.deps.clock.now());
    std::lock_guard lock(store.retry_mutex);
    store.photo_retry = store.deps.clock.now() + std::chrono::seconds(kPhotoRetrySeconds);
  }
}

}  // namespace

std::uint64_t rooms_retry_seconds(std::uint32_t failures) {
  const std::uint64_t doubled = kRoomsRetryFirstSeconds << std::min<std::uint32_t>(failures, 6);
  return std::min(doubled, kRoomsEverySeconds);
}

Status sync_room_photos(const RoomAgent& agent, const RoomAddress& address, const std::filesystem::path& folder,
                        const std::vector<std::uint32_t>& ids) {
  Status last;
  for (std::uint32_t id : ids) {
    if (photo_exists(folder, id)) continue;
    Result<std::string> bytes = room_photo(agent, address, id);
    if (!bytes.ok()) {
      last = std::move(bytes).error();
      continue;
    }
    if (Status saved = save_photo(folder, id, bytes.value()); !saved.ok()) last = std::move(saved);
  }
  return last;
}

void housekeeping_cycle(DoorsStore& store) {
  retry_unsaved_past(store);
  Result<std::optional<std::string>> key = load_host_key(store.deps.secrets);
  if (!key.ok()) {
    // Said once; the store's error never holds the key itself.
    if (!store.key_failure_told.exchange(true)) log_failure("the host key could not be read", key.error());
    return;
  }
  store.key_failure_told.store(false);
  if (!key.value() || !store.relay_base) return;
  const std::string& base = *store.relay_base;
  if (due(store)) look_after_left_rooms(store, base, *key.value());
  look_after_open_party(store, base, *key.value());
}

std::unique_ptr<DoorsStore> open_doors_with_housekeeping(const std::filesystem::path& data_folder, DoorsDeps deps) {
  std::unique_ptr<DoorsStore> store = open_doors_store(data_folder, std::move(deps));
  store->set_housekeeping(housekeeping_cycle);
  return store;
}

std::function<std::unique_ptr<DoorsPart>(const std::filesystem::path&)> program_doors(const Platform& platform) {
  return [platform](const std::filesystem::path& data_folder) -> std::unique_ptr<DoorsPart> {
    DoorsDeps deps{platform.clock, platform.env, platform.secrets, platform.random, room_agent(),
                   [](LinkConfig config) { return start_link(std::move(config)); }};
    return open_doors_with_housekeeping(data_folder, std::move(deps));
  };
}

}  // namespace lvx
