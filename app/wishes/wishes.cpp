/*
 * Carries guests' song wishes from asking to their end: a wish waits, gathers fans, and is then
 * approved into the line, declined, or dropped by its guest. The party, with its wishes and rules,
 * is read and changed under party_mutex. Work that spans both the wishes and the line also holds
 * wish_lock from start to end, taken before the other mutexes, and calls line_state with
 * party_mutex released. Changes to the party are followed by setting party_changed once the mutex
 * is let go.
 */
#include "app/wishes/wishes.h"

#include <algorithm>
#include <optional>

#include "app/lineup/lineup.h"
#include "app/show/show.h"

namespace lvx {
namespace {

GuestAnswer problem(GuestProblem p) { return GuestAnswer{p}; }
GuestAnswer took(GuestAnswer::Took t) { return GuestAnswer{t}; }

// The caller must already hold party_mutex.
bool removed_locked(const OpenParty& party, std::uint32_t guest) {
  return std::find(party.removed_guests.begin(), party.removed_guests.end(), guest) != party.removed_guests.end();
}

// Moves the wish out of the waiting list, so that the line can be asked without party_mutex held.
// An empty result means no party or no such wish; open tells the two apart.
std::optional<Waiting> take_wish(DoorsStore& store, std::uint64_t id, bool& open) {
  std::optional<Waiting> taken;
  {
    std::lock_guard lock(store.party_mutex);
    open = store.party.has_value();
    if (open) {
      auto& waiting = store.party->wishes.waiting;
      auto found = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.id == id; });
      if (found != waiting.end()) {
        // The move has to come before the erase, which ends the life of the element found points
        // to.
        taken = std::move(*found);
        waiting.erase(found);
      }
    }
  }
  store.party_changed.store(true);
  return taken;
}

// The wish returns to the front of the list, not to its old place. If the party has ended
// meanwhile, the wish is discarded and the result is false.
bool put_wish_back(DoorsStore& store, Waiting waiting) {
  bool open = false;
  {
    std::lock_guard lock(store.party_mutex);
    open = store.party.has_value();
    if (open) store.party->wishes.waiting.insert(store.party->wishes.waiting.begin(), std::move(waiting));
  }
  store.party_changed.store(true);
  return open;
}

// Drops the guest's own wishes even when others are fans of them, the guest's declined entries,
// and the guest's votes on remaining wishes. The id is recorded once, however often this runs.
bool forget_guest(DoorsStore& store, std::uint32_t id) {
  bool open = false;
  {
    std::lock_guard lock(store.party_mutex);
    open = store.party.has_value();
    if (open) {
      WishList& wishes = store.party->wishes;
      std::erase_if(wishes.waiting, [&](const Waiting& w) { return w.guest == id; });
      std::erase_if(wishes.declined, [&](const Declined& d) { return d.guest == id; });
      for (Waiting& w : wishes.waiting) std::erase(w.fans, id);
      if (!removed_locked(*store.party, id)) store.party->removed_guests.push_back(id);
    }
  }
  store.party_changed.store(true);
  return open;
}

}  // namespace

bool guest_removed(DoorsStore& store, std::uint32_t guest) {
  std::lock_guard lock(store.party_mutex);
  return store.party && removed_locked(*store.party, guest);
}

// Stores a new wish, or adds the guest as a fan when the song is already waiting. PutInLine means
// nothing was stored and the caller must add the song to the line itself. in_line is counted by
// the caller, which holds wish_lock so that no other wish or approval changes the sum in between.
WishOutcome add_wish(DoorsStore& store, std::string_view uri, std::uint64_t in_line, std::uint32_t guest,
                     const HouseRules& rules, std::string_view name, const Wish& song) {
  WishOutcome outcome;
  {
    std::lock_guard lock(store.party_mutex);
    if (!store.party) return NoParty{};
    auto& waiting = store.party->wishes.waiting;
    auto same = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.song.uri == uri; });
    if (same == waiting.end()) {
      const auto owned = static_cast<std::uint64_t>(
          std::count_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.guest == guest; }));
      // Waiting wishes and songs in line share one allowance: with songsEach at 3, two waiting and
      // one in line refuse a fourth. Joining another guest's wish as a fan does not use it up.
      if (owned + in_line >= rules.songsEach) return problem(GuestProblem::TooMany);
      // Comes before the kWaitingLimit check, because a song going straight to the line takes no
      // place in the waiting list.
      if (rules.noApproval) return PutInLine{};
      if (waiting.size() >= kWaitingLimit) {
        outcome = problem(GuestProblem::Full);
      } else {
        WishList& wishes = store.party->wishes;
        // Raised before use and not lowered when a wish leaves, so an id is not given to a second
        // wish in the same list.
        ++wishes.last_id;
        waiting.push_back(Waiting{wishes.last_id, guest, std::string(name), {}, song});
        outcome = took(GuestAnswer::Took::Wish);
      }
    } else if (same->guest == guest || std::find(same->fans.begin(), same->fans.end(), guest) != same->fans.end()) {
      outcome = problem(GuestProblem::Already);
    } else {
      same->fans.push_back(guest);
      outcome = took(GuestAnswer::Took::Wish);
    }
  }
  store.party_changed.store(true);
  return outcome;
}

// Decides under wish_lock and answers the guest after releasing it. The lambda lets each early
// return still end in answer_guest; only a missing store leaves the guest without an answer.
void guest_wish(Host& host, std::uint32_t guest, std::uint64_t ask, std::string_view name, std::string_view uri) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return;
  std::string singer = clean_singer_name(name);
  if (singer.empty()) singer = std::string(kNamelessSinger);
  GuestAnswer answer;
  {
    std::lock_guard whole(store->wish_lock);
    answer = [&]() -> GuestAnswer {
      std::optional<Wish> found;
      {
        std::lock_guard lock(store->found_mutex);
        // A guest can wish only for a song kept in found_songs. It is copied out so that
        // found_mutex is held just for the lookup.
        if (auto it = store->found_songs.find(std::string(uri)); it != store->found_songs.end()) found = it->second;
      }
      if (!found) return problem(GuestProblem::Unknown);
      HouseRules rules;
      {
        std::lock_guard lock(store->party_mutex);
        if (!store->party) return problem(GuestProblem::Paused);
        // Copied because party_mutex is released here. The party may be gone by the time add_wish
        // takes the mutex again, which is why NoParty is handled below.
        rules = store->party->rules;
      }
      const std::vector<Entry> ahead = host.line_state->entries_ahead();
      if (!rules.wishes) return problem(GuestProblem::Paused);
      if (std::any_of(ahead.begin(), ahead.end(), [&](const Entry& e) { return e.song.uri == uri; }))
        return problem(GuestProblem::Already);
      const auto in_line = static_cast<std::uint64_t>(
          std::count_if(ahead.begin(), ahead.end(), [&](const Entry& e) { return e.guest == guest; }));
      Wish song = *found;
      // The flag is cleared on the copy, so neither the wish nor the line entry carries it over
      // from the found song.
      song.lucky = false;
      WishOutcome outcome = add_wish(*store, uri, in_line, guest, rules, singer, song);
      if (std::holds_alternative<NoParty>(outcome)) return problem(GuestProblem::Paused);
      if (std::holds_alternative<PutInLine>(outcome)) {
        return host.line_state->line_add(singer, guest, song) ? took(GuestAnswer::Took::Line) : problem(GuestProblem::Full);
      }
      return std::get<GuestAnswer>(outcome);
    }();
  }
  store->answer_guest(guest, ask, answer);
}

// Any earlier vote is removed first, so voting twice still counts once and voting off needs no
// case of its own. The guest who made the wish is not added as a fan.
void vote_wish(Host& host, std::uint64_t wish, std::uint32_t guest, bool on) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return;
  {
    std::lock_guard lock(store->party_mutex);
    if (store->party && store->party->rules.wishes) {
      auto& waiting = store->party->wishes.waiting;
      auto found = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.id == wish; });
      if (found != waiting.end()) {
        std::erase(found->fans, guest);
        if (on && found->guest != guest) found->fans.push_back(guest);
      }
    }
  }
  store->party_changed.store(true);
}

// Both the id and the guest must match, so guests can drop only their own wishes.
void drop_wish(Host& host, std::uint64_t wish, std::uint32_t guest) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return;
  {
    std::lock_guard lock(store->party_mutex);
    if (store->party)
      std::erase_if(store->party->wishes.waiting, [&](const Waiting& w) { return w.id == wish && w.guest == guest; });
  }
  store->party_changed.store(true);
}

// False only when the line refuses the song, and then the wish is put back. A wish that is already
// gone, or a missing store, counts as done and gives true.
bool wish_approve(Host& host, std::uint64_t id) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return true;
  std::lock_guard whole(store->wish_lock);
  bool open = false;
  std::optional<Waiting> taken = take_wish(*store, id, open);
  if (!taken) return true;
  if (host.line_state->line_add(taken->singer, taken->guest, taken->song)) return true;
  put_wish_back(*store, std::move(*taken));
  return false;
}

void wish_decline(Host& host, std::uint64_t id) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return;
  {
    std::lock_guard lock(store->party_mutex);
    if (store->party) {
      WishList& wishes = store->party->wishes;
      auto found = std::find_if(wishes.waiting.begin(), wishes.waiting.end(), [&](const Waiting& w) { return w.id == id; });
      if (found != wishes.waiting.end()) {
        // The fields are copied into Declined before the erase below invalidates found.
        wishes.declined.push_back(Declined{found->id, found->guest, found->song.title});
        wishes.waiting.erase(found);
        // New entries go to the back, so trimming from the front forgets the oldest ones first.
        if (wishes.declined.size() > kDeclinedLimit)
          wishes.declined.erase(wishes.declined.begin(),
                                wishes.declined.begin() + static_cast<std::ptrdiff_t>(wishes.declined.size() - kDeclinedLimit));
      }
    }
  }
  store->party_changed.store(true);
}

// Holding wish_lock throughout keeps guest_wish and wish_approve from moving one of the guest's
// songs into the line between clearing the wishes and clearing the line.
void guest_remove(Host& host, std::uint32_t id) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return;
  std::lock_guard whole(store->wish_lock);
  forget_guest(*store, id);
  host.line_state->remove_guest_entries(id, rules_from_settings(settings_copy(host)));
  std::lock_guard lock(store->guests_mutex);
  std::erase_if(store->guests.guests, [&](const Guest& g) { return g.id == id; });
  // Sent after the erase and still under guests_mutex, so the list handed over no longer holds the
  // removed guest.
  DoorsStore::send_to_room(store->guests, room_remove_message(id));
}

void remember_found_songs(Host& host, const std::vector<Wish>& songs) { host.doors->remember_found_songs(songs); }

}  // namespace lvx
