/*
 * Runs the life of a single open party: it gets a random code, is stored, and has its room link
 * started, and at closing it becomes a recap, a past party and a room still to be closed. The
 * store's start goes through the same steps, ending a party that has grown stale or linking it
 * again. Changes made while the party runs raise party_changed, and party_tick later writes the
 * file. State shared between threads is copied or moved out under its lock, so that saving the
 * party and starting or closing links happen with that lock free.
 */
#include "app/doors/doors.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "app/doors/photos.h"
#include "app/doors/recaps.h"
#include "app/host/party.h"
#include "app/records/files.h"
#include "app/records/room.h"
#include "app/records/safe_names.h"
#include "common/log.h"
#include "common/text.h"
#include "guests/key.h"

namespace lvx {
namespace {

constexpr std::string_view kLocalRelay = "http://localhost:";

// A clock that reads before 1970 gives 0; casting a negative count directly would wrap to a huge
// number and make each age computed from it nonsense.
std::uint64_t unix_seconds_of(const Clock& clock) {
  const std::int64_t now = clock.unix_seconds();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

std::string error_detail(const Error& error) { return error.text(); }

}  // namespace

// deps_in has been moved from by the time photo_fetches is built, so the runner is read from the
// member deps. This relies on the class declaring deps before photo_fetches, since members are
// initialised in that order.
DoorsStore::DoorsStore(std::filesystem::path folder, DoorsDeps deps_in)
    : data_folder(std::move(folder)), deps(std::move(deps_in)), photo_fetches(deps.run_photo_fetch) {
  rooms.file = data_folder / kRoomsFile;
}

std::uint64_t DoorsStore::unix_now() const { return unix_seconds_of(deps.clock); }

std::filesystem::path DoorsStore::party_folder(std::string_view folder) const {
  return photos_root() / std::filesystem::path(std::string(folder));
}

void DoorsStore::send_to_room(const GuestsState& state, std::string text) {
  if (state.link) send_text(*state.link, std::move(text));
}

std::uint64_t DoorsStore::guests_here() {
  std::lock_guard lock(guests_mutex);
  return static_cast<std::uint64_t>(
      std::count_if(guests.guests.begin(), guests.guests.end(), [](const Guest& g) { return g.here; }));
}

bool DoorsStore::party_open() {
  std::lock_guard lock(party_mutex);
  return party.has_value();
}

void DoorsStore::record_sung(const std::vector<Sung>& sung) {
  {
    std::lock_guard lock(party_mutex);
    // Songs that arrive after the party was taken out are dropped here; close_doors adds the
    // interrupted turn to its own copy instead.
    if (!party) return;
    party->sung.insert(party->sung.end(), sung.begin(), sung.end());
  }
  party_changed.store(true);
}

void DoorsStore::party_tick() {
  // The flag is cleared before the copy is taken. A change that lands after the copy raises it
  // again and is written by the next tick; clearing it after the save would lose sight of that
  // change.
  if (!party_changed.exchange(false)) return;
  std::optional<OpenParty> copy;
  {
    std::lock_guard lock(party_mutex);
    copy = party;
  }
  // An empty copy is saved too: that is how a closed party leaves the stored file.
  Status saved = save_party_file(data_folder, copy);
  if (!saved.ok()) {
    party_unsaved.failed(saved.error(), deps.clock.now());
    // Raising the flag again makes the next tick retry, even if nothing else changes.
    party_changed.store(true);
  } else {
    party_unsaved.succeeded();
  }
}

void DoorsStore::note_rooms_saved(const Status& saved) {
  if (saved.ok()) {
    rooms_unsaved.succeeded();
  } else {
    rooms_unsaved.failed(saved.error(), deps.clock.now());
  }
}

void DoorsStore::doors_loop() {
  if (housekeeping_) housekeeping_(*this);
}

void DoorsStore::recap_hide() {
  std::lock_guard lock(recap_mutex);
  shown_recap.reset();
}

std::optional<DoorsView> DoorsStore::doors_view() {
  // The party is copied and its lock released before guests_mutex is taken further down.
  // open_room_link takes the two in the opposite order, so holding both here could deadlock.
  std::optional<OpenParty> copy;
  {
    std::lock_guard lock(party_mutex);
    if (!party) return std::nullopt;
    copy = party;
  }
  if (!relay_base) return std::nullopt;
  DoorsView view;
  view.name = copy->name;
  view.link = *relay_base + "/#" + copy->code;
  view.opened = copy->opened;
  view.rules = copy->rules;
  view.wishes = copy->wishes.waiting;
  const std::int64_t now = deps.clock.unix_seconds();
  // Whole hours, rounded down: 7199 seconds give 1. A clock set back to before the opening leaves
  // the field at its default instead of wrapping below zero.
  if (now > 0 && static_cast<std::uint64_t>(now) > copy->opened) view.openHours = (static_cast<std::uint64_t>(now) - copy->opened) / 3600;
  std::lock_guard lock(guests_mutex);
  if (guests.link) {
    view.online = is_connected(*guests.link);
    view.refused = key_rejected(*guests.link);
  }
  view.guests = guests.guests;
  if (guests.shared_photos) {
    const auto& removed = copy->removed_photos;
    for (const Photo& photo : *guests.shared_photos) {
      // A photo is shown once its file is here and the host has not removed it. With 1, 2 and 3
      // shared, 1 and 3 stored and 3 removed, the view holds 1 alone.
      const bool stored = std::find(guests.stored_photos.begin(), guests.stored_photos.end(), photo.id) != guests.stored_photos.end();
      const bool hidden = std::find(removed.begin(), removed.end(), photo.id) != removed.end();
      if (stored && !hidden) view.photos.push_back(photo);
    }
  }
  return view;
}

std::optional<RecapView> DoorsStore::recap_view() {
  std::lock_guard lock(recap_mutex);
  return shown_recap;
}

// Gives the guest's first photo, in the order of the room's list, that passes the same two tests
// as in doors_view: stored here and not removed.
std::optional<std::uint32_t> DoorsStore::guest_photo(std::uint32_t guest) {
  std::vector<std::uint32_t> removed;
  {
    std::lock_guard lock(party_mutex);
    if (party) removed = party->removed_photos;
  }
  std::lock_guard lock(guests_mutex);
  if (!guests.shared_photos) return std::nullopt;
  for (const Photo& photo : *guests.shared_photos) {
    if (photo.guest != guest) continue;
    if (std::find(removed.begin(), removed.end(), photo.id) != removed.end()) continue;
    if (std::find(guests.stored_photos.begin(), guests.stored_photos.end(), photo.id) != guests.stored_photos.end())
      return photo.id;
  }
  return std::nullopt;
}

void DoorsStore::remember_found_songs(const std::vector<Wish>& songs) {
  std::lock_guard lock(found_mutex);
  // The collection is emptied as a whole, not trimmed: 2990 songs held and 20 coming make 3010,
  // over 3000, so just the 20 remain. Songs already known count twice in this sum, so it can empty
  // a little early.
  if (!found_songs.empty() && found_songs.size() + songs.size() > kFoundSongsLimit) found_songs.clear();
  for (const Wish& song : songs) found_songs[song.uri] = song;
}

void DoorsStore::answer_guest(std::uint32_t guest, std::uint64_t ask, const GuestAnswer& answer) {
  // The text is built before the lock is taken, so guests_mutex covers nothing but the sending.
  std::string text = room_answer_message(answer, ask, guest);
  std::lock_guard lock(guests_mutex);
  send_to_room(guests, std::move(text));
}

// The cast gives null both when the host has no doors and when its doors are another kind of
// DoorsPart, so callers need a single check.
DoorsStore* find_doors(Host& host) { return dynamic_cast<DoorsStore*>(host.doors.get()); }

std::optional<std::string> guests_relay_base_url(const Environment& env, std::string_view built_in) {
  if (const std::optional<std::string> value = env.get("LVX_GUESTS")) {
    // Only a relay on this computer may replace the service, and only by a real port.
    if (is_valid_utf8(*value) && value->starts_with(kLocalRelay)) {
      const std::string_view port = std::string_view(*value).substr(kLocalRelay.size());
      // With at most five digits the number is 99999 or less and cannot overflow. Checking each
      // character also turns away "+80" and "80/x", where a sign or a path follows the prefix.
      const bool digits = !port.empty() && port.size() <= 5 &&
                          std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
      unsigned number = 0;
      if (digits) std::from_chars(port.data(), port.data() + port.size(), number);
      if (digits && number >= 1 && number <= 65535) return *value;
    }
  }
  // With no built-in address either there is no relay at all, and open_doors then answers no_page.
  if (built_in.empty()) return std::nullopt;
  return std::string(built_in);
}

Result<std::string> make_guest_code(RandomSource& random) {
  std::array<std::uint8_t, kPartyCodeLength> bytes{};
  LVX_TRY(random.fill(bytes));
  std::string code;
  // The low five bits pick one of 32 characters, for example byte 200 gives index 8. As 256 is a
  // multiple of 32, evenly spread bytes give evenly spread characters.
  for (std::uint8_t b : bytes) code.push_back(kPartyCodeAlphabet[b & 31]);
  return code;
}

std::string clean_party_name(std::string_view name) {
  std::string joined;
  for (std::string_view piece : split_white_space(name)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  if (joined.empty()) return std::string(kDefaultPartyName);
  // The limit counts code points, not bytes, so a character of several bytes is never cut in half.
  return std::string(first_code_points(joined, kPartyNameLimit));
}

HouseRules clamp_house_rules(HouseRules rules) {
  rules.songsEach = std::clamp<std::uint32_t>(rules.songsEach, 1, 10);
  return rules;
}

std::string door_problem_text(const DoorProblem& problem) {
  if (problem.code == DoorProblem::Code::NoPage) return "NoPage";
  return "Other(\"" + problem.text + "\")";
}

std::optional<DoorProblem> retry_room_link(DoorsStore& store) {
  {
    std::lock_guard lock(store.guests_mutex);
    // Noted before anything can fail, so an attempt that ends early counts as well. When a link
    // does start, open_room_link replaces the whole state and this time goes with it.
    store.guests.last_link_attempt = store.deps.clock.now();
  }
  if (!store.relay_base) return DoorProblem::no_page();
  Result<std::string> key = host_key(store.deps.secrets, store.deps.random);
  if (!key.ok()) return DoorProblem::other(error_detail(key.error()));
  open_room_link(store, key.value());
  return std::nullopt;
}

// Copies what the link needs from the party, starts the link with no lock held, then checks that
// the same party is still open before storing it. Without an open party or a relay it does
// nothing.
void open_room_link(DoorsStore& store, const std::string& key) {
  std::string code;
  std::string name;
  bool photos = false;
  {
    std::lock_guard lock(store.party_mutex);
    if (!store.party) return;
    code = store.party->code;
    name = store.party->name;
    photos = store.party->rules.photos;
  }
  if (!store.relay_base) return;
  std::string address = *store.relay_base;
  if (const auto at = address.find("http"); at != std::string::npos) address.replace(at, 4, "ws");
  LinkConfig config{address + "/api/room/" + code + "/host", key, room_open_message(name, photos)};
  Link link = store.deps.start_link(std::move(config));

  std::optional<Link> replaced;
  {
    std::lock_guard guests_lock(store.guests_mutex);
    bool still_open = false;
    {
      std::lock_guard party_lock(store.party_mutex);
      // The party may have been closed, or closed and followed by another, while the link was
      // starting. Comparing the codes catches both; a mere check for an open party would miss the
      // second.
      still_open = store.party && store.party->code == code;
    }
    if (!still_open) {
      replaced = std::move(link);
    } else {
      // The old link is moved out before the state is reset, or the assignment would destroy it
      // under the lock. The fresh state keeps guests and photos of the earlier link from showing
      // up under the new one.
      replaced = std::move(store.guests.link);
      store.guests = GuestsState{};
      store.guests.link = std::move(link);
      store.guests.link_code = code;
    }
  }
  // Whichever link is not kept, the old one or the one that came too late, is released here after
  // both locks are gone.
  if (replaced) release_link(std::move(*replaced));
}

void set_rooms_deadline(DoorsStore& store, std::uint64_t seconds) {
  std::lock_guard lock(store.rooms.next_mutex);
  store.rooms.next_look = store.deps.clock.now() + std::chrono::seconds(seconds);
}

void save_past_party(DoorsStore& store, PastParty party) {
  std::lock_guard lock(store.past_mutex);
  auto& list = store.past;
  // The opening time identifies a past party: a second one with the same time is ignored and the
  // first entry stays as it was.
  if (std::any_of(list.begin(), list.end(), [&](const PastParty& p) { return p.opened == party.opened; })) return;
  list.insert(list.begin(), std::move(party));
  std::stable_sort(list.begin(), list.end(), [](const PastParty& a, const PastParty& b) { return a.opened > b.opened; });
  // The list is sorted newest first, so the cut takes the oldest. A party older than all 200
  // already listed is itself the one dropped.
  if (list.size() > kPastPartyLimit) list.resize(kPastPartyLimit);
  Status saved = save_parties_file(store.data_folder, list);
  // A party whose save failed stays in the list in memory; the flag tells that the file is behind
  // it.
  store.past_unsaved = !saved.ok();
  if (saved.ok()) {
    store.past_unsaved_failure.succeeded();
  } else {
    store.past_unsaved_failure.failed(saved.error(), store.deps.clock.now());
  }
}

void end_party(DoorsStore& store, const OpenParty& party) {
  const std::uint64_t ended = store.unix_now();
  Recap recap = make_recap(party.name, party.sung);
  Left left{party.code, party.opened, party.folder, ended, recap, false, party.removed_photos};
  {
    std::lock_guard lock(store.rooms.mutex);
    auto& list = store.rooms.rooms;
    // The room is recorded before anything else, so even a party with nothing in it gets its room
    // closed. The check keeps each code in the list once.
    if (std::none_of(list.begin(), list.end(), [&](const Left& l) { return l.code == left.code; })) {
      list.push_back(left);
      store.note_rooms_saved(save_rooms_file(store.data_folder, list));
    }
  }
  set_rooms_deadline(store, 0);

  std::vector<std::uint32_t> ids = list_photo_ids(store.party_folder(party.folder));
  std::erase_if(ids, [&](std::uint32_t id) {
    return std::find(party.removed_photos.begin(), party.removed_photos.end(), id) != party.removed_photos.end();
  });
  bool listed = false;
  {
    std::lock_guard lock(store.guests_mutex);
    // Photos the room has listed count although their files may not be here yet. This reads the
    // guests' state, so close_doors must not clear that state before calling end_party.
    listed = store.guests.shared_photos && !store.guests.shared_photos->empty();
  }
  if (party.sung.empty() && ids.empty() && !listed) return;
  {
    std::lock_guard lock(store.recap_mutex);
    store.shown_recap = RecapView{party.opened, recap, ids};
  }
  save_past_party(store, PastParty{party.opened, party.folder, recap, party.sung});
}

// A party whose file no longer reads still has its room open on the relay: it becomes a
// room to close like that of any ended party, or it would stay open there for ever.
void remember_unreadable_party(DoorsStore& store, const PartyTraces& traces) {
  const std::uint64_t now = store.unix_now();
  Left left;
  left.code = traces.code;
  // Whatever the traces lack is filled in: the opening time with the present, the name with the
  // default, and the folder with one made from the name.
  left.opened = traces.opened.value_or(now);
  left.ended = now;
  left.recap.name = clean_party_name(traces.name);
  left.folder = traces.folder.empty() ? sanitize_file_name(left.recap.name, store) : traces.folder;
  std::lock_guard lock(store.rooms.mutex);
  auto& list = store.rooms.rooms;
  if (std::any_of(list.begin(), list.end(), [&](const Left& l) { return l.code == left.code; })) return;
  list.push_back(std::move(left));
  store.note_rooms_saved(save_rooms_file(store.data_folder, list));
}

std::unique_ptr<DoorsStore> open_doors_store(const std::filesystem::path& data_folder, DoorsDeps deps) {
  auto store = std::make_unique<DoorsStore>(data_folder, std::move(deps));
  store->relay_base = guests_relay_base_url(store->deps.env, store->deps.built_in_relay);
  std::optional<PartyTraces> traces;
  store->party = load_party_file(data_folder, traces);
  store->past = load_parties_file(data_folder);
  store->rooms.rooms = load_rooms_file(data_folder);
  // Comes after the rooms are loaded: it adds to that list and saves it, so an earlier call would
  // write a file without the rooms already waiting.
  if (traces) remember_unreadable_party(*store, *traces);

  const std::int64_t now = store->deps.clock.unix_seconds();
  if (store->party && now > 0) {
    const std::uint64_t opened = store->party->opened;
    // A clock set back to before the opening gives age 0. At exactly 129,600 seconds the party
    // stays open; one second more ends it.
    const std::uint64_t age = static_cast<std::uint64_t>(now) > opened ? static_cast<std::uint64_t>(now) - opened : 0;
    if (age > static_cast<std::uint64_t>(kStalePartySeconds)) {
      OpenParty stale = std::move(*store->party);
      // An optional that was moved from still holds a value, so the reset is what really takes the
      // party out.
      store->party.reset();
      end_party(*store, stale);
      // end_party may have put a recap on the stage; at a start nobody has just closed a party, so
      // it is taken down again.
      store->recap_hide();
      store->party_changed.store(true);
    }
  }
  if (store->party) {
    if (std::optional<DoorProblem> problem = retry_room_link(*store))
      log_line("the doors could not be opened again: " + door_problem_text(*problem));
  }
  return store;
}

std::optional<DoorProblem> open_doors(Host& host, std::string_view name, const HouseRules& rules) {
  if (host.closing.load()) return DoorProblem::other("the app is closing");
  DoorsStore* store = find_doors(host);
  if (store == nullptr || !store->relay_base) return DoorProblem::no_page();
  // The key and the code are fetched before the lock and before any change, so a failure here
  // leaves the recap and an open party untouched.
  Result<std::string> key = host_key(store->deps.secrets, store->deps.random);
  if (!key.ok()) return DoorProblem::other(error_detail(key.error()));
  Result<std::string> code = make_guest_code(store->deps.random);
  if (!code.ok()) return DoorProblem::other(error_detail(code.error()));

  std::lock_guard whole(store->doors_lock);
  OpenParty fresh;
  fresh.name = clean_party_name(name);
  fresh.code = std::move(code).value();
  fresh.folder = sanitize_file_name(fresh.name, *store);
  fresh.opened = store->unix_now();
  fresh.rules = clamp_house_rules(rules);

  store->recap_hide();
  // fresh is moved into the store below; this copy lets the save run without party_mutex.
  const OpenParty opened = fresh;
  {
    std::lock_guard lock(store->party_mutex);
    if (store->party) return std::nullopt;
    store->party = std::move(fresh);
  }
  // A party that cannot be stored would be forgotten at the next start and its room left
  // open on the relay: the host hears it now, while the doors can still stay shut.
  if (Status saved = save_party_file(store->data_folder, opened); !saved.ok()) {
    {
      std::lock_guard lock(store->party_mutex);
      if (store->party && store->party->code == opened.code) store->party.reset();
    }
    return DoorProblem::other(saved.error().with_context("could not save the party").text());
  }
  host.line_state->forget_line_guests();
  store->party_changed.store(true);
  // The party has to be in the store by now, since open_room_link reads its code, name and photo
  // rule from there.
  open_room_link(*store, key.value());
  return std::nullopt;
}

void close_doors(Host& host) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return;
  std::lock_guard whole(store->doors_lock);
  OpenParty party;
  {
    // One step with the party step's scoring: a turn that ends at this moment is either
    // recorded before the party is taken out or found here as the interrupted turn.
    std::lock_guard scoring(host.scoring_lock);
    {
      std::lock_guard lock(store->party_mutex);
      if (!store->party) return;
      party = std::move(*store->party);
      store->party.reset();
    }
    // The party is already out of the store, where record_sung could no longer reach it, so the
    // interrupted turn's songs go straight into the local copy, ahead of the recap.
    if (const std::optional<TurnResult> turn = host.line_state->interrupted_now()) {
      const std::vector<Sung> sung = score_applause(host, *turn);
      party.sung.insert(party.sung.end(), sung.begin(), sung.end());
    }
  }
  const Recap recap = make_recap(party.name, party.sung);
  end_party(*store, party);
  store->party_changed.store(true);
  {
    std::lock_guard lock(store->found_mutex);
    store->found_songs.clear();
  }
  host.line_state->forget_line_guests();
  GuestsState taken;
  {
    std::lock_guard lock(store->guests_mutex);
    taken = std::move(store->guests);
    // Moving leaves the optionals engaged, so a fresh state is put in place; otherwise the store
    // would still seem to have a link. The farewell is then sent without the lock.
    store->guests = GuestsState{};
  }
  if (taken.link) close_link(std::move(*taken.link), room_close_message(recap));
}

void set_house_rules(Host& host, const HouseRules& rules) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return;
  const HouseRules clamped = clamp_house_rules(rules);
  {
    std::lock_guard lock(store->party_mutex);
    if (store->party) store->party->rules = clamped;
  }
  store->party_changed.store(true);
  std::lock_guard lock(store->guests_mutex);
  // The room is told of the photo rule alone; the limit of songs for each guest stays on this
  // side.
  DoorsStore::send_to_room(store->guests, room_rules_message(clamped.photos));
}

}  // namespace lvx
