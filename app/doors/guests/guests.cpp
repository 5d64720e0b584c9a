/*
 * Works through the room's waiting messages in passes, acts on each one, and then sends the room
 * whatever part of the party's picture has changed. A pass takes messages, turned-away asks and
 * reactions from the link under the guests' lock, and handles them only after letting it go,
 * because the handlers take that lock or the party's themselves. A copy of the party and a fresh
 * view then become the state, text and clock messages. What was last sent is kept beside the link,
 * so clearing it makes the next picture go out whole. The relay loop repeats this until an event
 * is refused.
 */
#include "app/doors/guests/guests.h"

#include <algorithm>
#include <cmath>

#include "app/host/view.h"
#include "app/lineup/lineup.h"
#include "app/records/room.h"
#include "app/wishes/wishes.h"
#include "common/log.h"
#include "common/text.h"
#include "lyrics/media.h"

namespace lvx {
namespace {

// Guests' texts are bounded as they come in; a name like any singer's name.
std::string clean_guest_name(std::string_view name) { return clean_singer_name(name); }

// Splits at white space and joins with single spaces before cutting, so padding does not use up
// the limit: "  some   words " counts as the ten characters of "some words". Words of nothing but
// white space come out empty.
std::string clean_search_words(std::string_view words) {
  std::string joined;
  for (std::string_view piece : split_white_space(words)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  return std::string(first_code_points(joined, kSearchWordsLimit));
}

// The guest behind a message, for the check that silences removed guests. Lists, photos and
// reactions give nullopt and so pass that check; a new kind of message that carries a guest must
// be added here, or a removed guest would still be heard through it.
std::optional<std::uint32_t> guest_of(const FromRoom& message) {
  if (const auto* m = message.get<FromRoom::Search>()) return m->guest;
  if (const auto* m = message.get<FromRoom::Wish>()) return m->guest;
  if (const auto* m = message.get<FromRoom::Vote>()) return m->guest;
  if (const auto* m = message.get<FromRoom::Drop>()) return m->guest;
  if (const auto* m = message.get<FromRoom::Leave>()) return m->guest;
  return std::nullopt;
}

// Returns a copy, so callers can search it, or take the guests' lock, without holding the party's.
// With no party open nobody counts as removed.
std::vector<std::uint32_t> removed_guests(DoorsStore& store) {
  std::lock_guard lock(store.party_mutex);
  return store.party ? store.party->removed_guests : std::vector<std::uint32_t>{};
}

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool linked_and_connected(const GuestsState& state) { return state.link && is_connected(*state.link); }

// Sends up to three messages, each by its own rule: state, lyrics text, clock. The connection is
// checked again here because the caller let go of the guests' lock while it built the view.
void send_room_picture(Host& host, DoorsStore& store, const OpenParty& party, const View& view) {
  std::lock_guard lock(store.guests_mutex);
  GuestsState& state = store.guests;
  if (!linked_and_connected(state)) return;

  RoomState room;
  room.name = party.name;
  room.rules = party.rules;
  room.singing = view.party.singing;
  if (view.party.next) room.next = view.party.next->entry;
  room.line = view.party.lineup;
  room.wishes = party.wishes.waiting;
  room.declined = party.wishes.declined;
  if (view.song) room.song = RoomSong{view.song->artist, view.song->lengthMs, view.song->title};
  std::string text = room_state_message(room);
  const MonoTime now = host.platform.clock.now();
  // Only guests who are here widen the gap: with 20 here it is 400 + 3 * 20 = 460 ms.
  const auto here = std::count_if(state.guests.begin(), state.guests.end(), [](const Guest& g) { return g.here; });
  const auto gap = kStateGapBase + kStateGapPerGuest * here;
  // The first state goes at once. A change that comes too soon is not stored anywhere; the next
  // pass builds the state anew, so the room gets the newest one once the gap has passed, and a
  // change undone meanwhile is not sent at all.
  if (!state.last_state || (state.last_state->first != text && now - state.last_state->second > gap)) {
    DoorsStore::send_to_room(state, text);
    state.last_state = std::make_pair(std::move(text), now);
  }

  if (!view.song) return;
  const SongView& song = *view.song;
  // The text goes once per song version, after the search for lyrics has ended. Without synced
  // lyrics the lines stay empty and the message is still sent.
  if (song.lyrics != LyricsState::Looking && state.last_text_version != song.version) {
    std::vector<LyricLine> lines;
    const NowPlaying playing = host.watcher->snapshot();
    if (playing.lyrics) {
      if (const auto* synced = std::get_if<SyncedLyrics>(playing.lyrics.get())) lines = synced->lines;
    }
    DoorsStore::send_to_room(state, room_text_message(lines, song.version));
    state.last_text_version = song.version;
  }

  // Compared with the last clock sent, not with the last pass, so small drifts add up until they
  // cross the limit.
  const RoomClock fresh{now, song.version, static_cast<double>(song.heardMs), song.speed, song.playing};
  if (!state.last_clock || clock_changed(*state.last_clock, fresh)) {
    DoorsStore::send_to_room(state, room_clock_message(fresh.ms, fresh.playing, fresh.speed, fresh.version));
    state.last_clock = fresh;
  }
}

}  // namespace

// Asks whether the room, running on from the last clock it got, would now be wrong. From 1000 ms
// playing at speed 1, one second later predicts 2000: a fresh 2300 is a change, 2200 is not, as
// exactly 200 ms off is still within the limit. A new version or a pause counts at once, without
// the settling time.
bool clock_changed(const RoomClock& last, const RoomClock& fresh) {
  if (last.version != fresh.version || last.playing != fresh.playing) return true;
  const auto elapsed = fresh.at > last.at ? fresh.at - last.at : MonoTime::duration::zero();
  const double elapsed_ms = std::chrono::duration<double, std::milli>(elapsed).count();
  const double predicted = last.ms + (last.playing ? static_cast<double>(last.speed) * elapsed_ms : 0.0);
  return std::fabs(predicted - fresh.ms) > kClockDriftMs && elapsed > kClockSettle;
}

// Acts on one message. Only a reaction that the open party's rules allow is returned, for the
// caller to count; everything else ends in nullopt. Call it with neither the guests' nor the
// party's lock held.
std::optional<ReactionKind> handle_room_message(Host& host, const FromRoom& message) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return std::nullopt;
  // A guest the host sent away is not heard again, whatever the room still forwards.
  if (const auto guest = guest_of(message); guest && contains(removed_guests(*store), *guest)) return std::nullopt;

  if (const auto* list = message.get<FromRoom::Guests>()) {
    const std::vector<std::uint32_t> removed = removed_guests(*store);
    std::vector<Guest> guests;
    for (const Guest& g : list->guests)
      if (!contains(removed, g.id)) guests.push_back(Guest{g.id, clean_guest_name(g.name), g.here});
    std::lock_guard lock(store->guests_mutex);
    store->guests.guests = std::move(guests);
  } else if (const auto* photos_message = message.get<FromRoom::Photos>()) {
    std::vector<Photo> photos = photos_message->photos;
    for (Photo& p : photos) p.name = clean_guest_name(p.name);
    std::lock_guard lock(store->guests_mutex);
    store->guests.shared_photos = std::move(photos);
  } else if (message.is<FromRoom::Over>()) {
    close_doors(host);
  } else if (message.is<FromRoom::Again>()) {
    {
      // With nothing remembered as sent, the picture at the end of this pass goes out in full,
      // whatever the gap. The block ends before replay_removals, which takes this lock itself.
      std::lock_guard lock(store->guests_mutex);
      store->guests.last_state.reset();
      store->guests.last_text_version.reset();
      store->guests.last_clock.reset();
    }
    replay_removals(host);
  } else if (const auto* search = message.get<FromRoom::Search>()) {
    GuestSearches& searches = store->guest_searches();
    // A full queue is answered "busy" at once, so the relay does not wait for the worker; a closed
    // queue gets no answer.
    if (!searches.try_send(GuestSearch{search->guest, search->ask, clean_search_words(search->words)}) && !searches.closed())
      store->answer_guest(search->guest, search->ask, GuestAnswer{GuestProblem::Busy});
  } else if (const auto* wish = message.get<FromRoom::Wish>()) {
    guest_wish(host, wish->guest, wish->ask, wish->name, wish->uri);
  } else if (const auto* vote = message.get<FromRoom::Vote>()) {
    vote_wish(host, vote->wish, vote->guest, vote->on);
  } else if (const auto* drop = message.get<FromRoom::Drop>()) {
    drop_wish(host, drop->wish, drop->guest);
  } else if (const auto* leave = message.get<FromRoom::Leave>()) {
    host.line_state->leave_entry(leave->entry, leave->guest);
  } else if (const auto* react = message.get<FromRoom::React>()) {
    std::lock_guard lock(store->party_mutex);
    if (store->party && store->party->rules.reactions) return react->kind;
  }
  return std::nullopt;
}

RoomReactions guest_message(Host& host, const ViewSource& view) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return {};
  std::vector<FromRoom> messages;
  std::vector<Unanswered> unanswered;
  RoomReactions reactions;
  {
    std::unique_lock lock(store->guests_mutex);
    GuestsState& state = store->guests;
    if (!state.link) {
      if (!state.last_link_attempt) return {};
      // Exactly 15 s is still too soon. The lock is released before the party is asked about and
      // the link retried.
      const auto since = host.platform.clock.now() - *state.last_link_attempt;
      lock.unlock();
      if (since > kLinkRetryEvery && store->party_open()) (void)retry_room_link(*store);
      return {};
    }
    // The answers of one pass must fit among the texts that may wait for the room.
    std::size_t answers = kAnswersPerPass;
    // Messages past the limit stay with the link for the next pass.
    while (messages.size() < kMessagesPerPass) {
      std::optional<FromRoom> next = next_event(*state.link, answers);
      if (!next) break;
      messages.push_back(std::move(*next));
    }
    unanswered = take_unanswered(*state.link, answers);
    // Reactions the link has gathered itself; those that arrive as messages are added to them
    // below.
    reactions = take_reactions(*state.link);
  }
  for (const FromRoom& message : messages) {
    if (const auto kind = handle_room_message(host, message)) {
      ++reactions.count;
      // The oldest makes room, so the list stays in order of arrival while the count goes on
      // rising.
      if (reactions.latest.size() == kLatestReactions) reactions.latest.erase(reactions.latest.begin());
      reactions.latest.push_back(*kind);
    }
  }
  if (!unanswered.empty()) {
    const std::vector<std::uint32_t> removed = removed_guests(*store);
    for (const Unanswered& ask : unanswered)
      if (!contains(removed, ask.guest)) store->answer_guest(ask.guest, ask.ask, GuestAnswer{GuestProblem::Busy});
  }
  if (reactions.count > 0) {
    // The link's own reactions have not been held against the rules yet, and a message of this
    // pass may have closed the party.
    std::lock_guard lock(store->party_mutex);
    if (!store->party || !store->party->rules.reactions) reactions = {};
  }

  {
    // Checked after the messages, since handling them may have closed the link. Without a
    // connection no view is built, but the reactions are still returned.
    std::lock_guard lock(store->guests_mutex);
    if (!linked_and_connected(store->guests)) return reactions;
  }
  std::optional<OpenParty> party;
  {
    std::lock_guard lock(store->party_mutex);
    if (!store->party) return reactions;
    // Copied so that the party's lock is free again before the view is built.
    party = store->party;
  }
  const View snapshot = view(host);
  send_room_picture(host, *store, *party, snapshot);
  return reactions;
}

// Tells the room again whom and which photos the host removed. During a pass this runs before the
// picture is sent, so the removals go out ahead of the state.
void replay_removals(Host& host) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return;
  std::optional<OpenParty> party;
  {
    std::lock_guard lock(store->party_mutex);
    if (!store->party) return;
    party = store->party;
  }
  std::lock_guard lock(store->guests_mutex);
  for (std::uint32_t guest : party->removed_guests) DoorsStore::send_to_room(store->guests, room_remove_message(guest));
  for (std::uint32_t photo : party->removed_photos) DoorsStore::send_to_room(store->guests, room_hide_message(photo));
}

void reaction_relay(EventSink& events, std::shared_ptr<Host> host) { reaction_relay(events, std::move(host), host_view); }

void reaction_relay(EventSink& events, std::shared_ptr<Host> host, const ViewSource& view) {
  bool awake = false;
  // Runs for the life of the program: the closing flag of an update install comes and goes.
  for (;;) {
    const RoomReactions reactions = guest_message(*host, view);
    // Every reaction counts, also those not shown, and before any event is emitted, so a refused
    // event does not lose the count.
    if (reactions.count > 0) host->line_state->count_reactions(reactions.count);
    for (std::size_t i = 0; i < reactions.latest.size() && i < kReactionsPerPass; ++i) {
      const std::string payload = "\"" + std::string(reaction_kind_name(reactions.latest[i])) + "\"";
      if (!events.emit("reaction", payload).ok()) {
        // The request to stay awake must not outlive the loop.
        if (awake) (void)host->platform.awake.stop();
        return;
      }
    }
    const bool open = host->doors->party_open();
    if (open != awake) {
      Status asked = open ? host->platform.awake.start("a party is open") : host->platform.awake.stop();
      if (!asked.ok()) log_failure("could not keep the computer awake", asked.error());
      // Follows what was asked, not whether it worked; otherwise a failing request would be
      // repeated and logged on every pass.
      awake = open;
    }
    host->platform.clock.sleep_for(kRelayPeriod);
  }
}

}  // namespace lvx
