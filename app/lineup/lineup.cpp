/*
 * Keeps the waiting entries, the show and the song tunings in one LineData and carries them over a
 * restart through two files. The changing calls work inside locked() and, when what they touch is
 * saved, set the dirty flag afterwards. lineup_tick() turns that flag into a save: it copies the
 * data under the lock and writes the copy after releasing it. An entry is either in the line or
 * held by the show, so calling, waiting and passing move it between the two within one lock hold.
 * party_view() and entries_ahead() hand out copies that stay valid once the lock is gone.
 */
#include "app/lineup/lineup.h"

#include <algorithm>
#include <cmath>

#include "app/show/applause.h"
#include "common/log.h"
#include "common/text.h"

namespace lvx {

// The cut comes after the joining and counts code points, so forty umlauts fit although they take
// eighty bytes. A blank in fortieth place stays at the end of the result.
std::string clean_singer_name(std::string_view text) {
  std::string joined;
  for (std::string_view piece : split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (joined.empty()) return std::string(kNamelessSinger);
  return std::string(first_code_points(joined, kSingerNameLimit));
}

std::string song_key(std::string_view title, std::string_view artist) {
  // Without ", " find() gives npos and the whole artist is kept. "Ann Lee, Bo Dee" becomes "Ann
  // Lee", but "Ann Lee,Bo Dee" stays whole.
  const auto lead = artist.substr(0, artist.find(", "));
  std::string key(title);
  key += '\n';
  key += lead;
  return to_lower(key);
}

// Passing an entry's own index as n gives the songs its singer has ahead of it, and passing the
// size gives all songs waiting. An n beyond the line is capped.
std::size_t count_same_singer(const std::vector<Entry>& line, std::size_t n, std::string_view name) {
  const std::string wanted = to_lower(name);
  const std::size_t end = std::min(n, line.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (to_lower(line[i].singer) == wanted) ++count;
  }
  return count;
}

void set_rival(Entry& entry, const std::optional<std::string>& rival) {
  // Blank text has to be caught before the cleaning, which would turn it into the nameless singer
  // and set that as a rival.
  if (!rival || trim_white_space(*rival).empty()) {
    entry.rival.reset();
    return;
  }
  std::string cleaned = clean_singer_name(*rival);
  // Nobody battles themself.
  if (to_lower(cleaned) == to_lower(entry.singer)) {
    entry.rival.reset();
    return;
  }
  entry.rival = std::move(cleaned);
}

Tuning clamp_tuning(Tuning tuning) {
  tuning.key = std::clamp(tuning.key, -6, 6);
  // A NaN fails both comparisons in std::clamp and would come out unchanged, so it is tested
  // first.
  tuning.tempo = std::isnan(tuning.tempo) ? 1.0f : std::clamp(tuning.tempo, 0.8f, 1.0f);
  return tuning;
}

// Starts with an idle show and a clear dirty flag, so nothing is written before the first change.
// The lock is not needed until the object is shared.
LineState::LineState(std::filesystem::path data_folder, StoredFiles& files, Clock& clock)
    : lineup_path(data_folder / "lineup.json"), songs_path(data_folder / "songs.json"), files_(files), clock_(clock) {
  Lineup stored = files_.load_lineup_file(lineup_path);
  for (auto& entry : stored.entries) entry.singer = clean_singer_name(entry.singer);
  data_.line = std::move(stored.entries);
  data_.last_id = stored.lastId;
  data_.tunings = files_.load_songs_file(songs_path);
}

void LineState::lineup_tick() {
  // The flag is cleared before the copy is taken. A change that arrives during the save sets it
  // again and is written by the next tick; clearing it afterwards would lose that change.
  if (!dirty.exchange(false)) return;
  Lineup lineup;
  SongTunings tunings;
  locked([&](LineData& d) {
    // A turn only called or starting when the program stops is not lost.
    if (const Entry* ahead = called_or_starting_entry(d.show)) lineup.entries.push_back(*ahead);
    // The called or starting entry was pushed first, so after a restart it is the head of the line
    // again.
    lineup.entries.insert(lineup.entries.end(), d.line.begin(), d.line.end());
    lineup.lastId = d.last_id;
    tunings = d.tunings;
  });
  Status saved = files_.save_lineup_file(lineup_path, lineup);
  // The tunings are tried only after the line was saved. If either save fails, the flag is set
  // again and the next tick starts over with both.
  if (saved.ok()) saved = files_.save_songs_file(songs_path, tunings);
  if (!saved.ok()) {
    unsaved.failed(saved.error(), clock_.now());
    dirty.store(true);
  } else {
    unsaved.succeeded();
  }
}

// Takes a fresh number for an entry that does not join the line. The flag is still set, because
// the raised last id must reach the file or the number could be given out twice.
Entry LineState::new_line_entry(std::string_view singer, Wish song) {
  Entry entry;
  entry.singer = clean_singer_name(singer);
  entry.song = std::move(song);
  locked([&](LineData& d) { entry.id = ++d.last_id; });
  mark_dirty();
  return entry;
}

bool LineState::line_add(std::string_view singer, std::optional<std::uint32_t> guest, Wish song) {
  Entry entry;
  entry.singer = clean_singer_name(singer);
  entry.guest = guest;
  entry.song = std::move(song);
  const bool added = locked([&](LineData& d) {
    // Checked before an id is taken, so a refused song uses up no number. The test is >= because
    // line_wait() and line_pass() put an entry back without looking at the limit.
    if (d.line.size() >= kLineLimit) return false;
    entry.id = ++d.last_id;
    const std::size_t waiting = count_same_singer(d.line, d.line.size(), entry.singer);
    std::size_t at = d.line.size();
    for (std::size_t i = 0; i < d.line.size(); ++i) {
      // With A B A B waiting, a new C has 0 songs waiting; the second A has 1 ahead of it, so C
      // goes in at index 2. A third song of A finds nobody with more than 2 ahead and goes to the
      // end. The strict > keeps singers with equal counts in order of arrival.
      if (count_same_singer(d.line, i, d.line[i].singer) > waiting) {
        at = i;
        break;
      }
    }
    d.line.insert(d.line.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    return true;
  });
  mark_dirty();
  return added;
}

void LineState::line_remove(std::uint64_t id) {
  locked([&](LineData& d) { std::erase_if(d.line, [&](const Entry& e) { return e.id == id; }); });
  mark_dirty();
}

// The place is an index into the line without the moved entry. In C A B D, moving C to 1000 leaves
// three entries, so it is capped to 3 and C ends up last. An unknown id changes nothing.
void LineState::line_move(std::uint64_t id, std::uint64_t place) {
  locked([&](LineData& d) {
    auto it = std::find_if(d.line.begin(), d.line.end(), [&](const Entry& e) { return e.id == id; });
    if (it == d.line.end()) return;
    Entry moved = std::move(*it);
    d.line.erase(it);
    // The minimum is taken in 64 bits before narrowing, so a huge place cannot wrap to a small
    // index.
    const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(place, d.line.size()));
    d.line.insert(d.line.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
  });
  mark_dirty();
}

void LineState::line_battle(std::uint64_t id, const std::optional<std::string>& rival) {
  locked([&](LineData& d) {
    // The called entry has already left the line, so it is looked for in the show first. An entry
    // that is starting or singing is in neither place and keeps its rival as it is.
    if (auto* called = std::get_if<ShowCalled>(&d.show); called && called->entry.id == id) {
      set_rival(called->entry, rival);
      return;
    }
    auto it = std::find_if(d.line.begin(), d.line.end(), [&](const Entry& e) { return e.id == id; });
    if (it != d.line.end()) set_rival(*it, rival);
  });
  mark_dirty();
}

void LineState::line_wait() {
  locked([&](LineData& d) {
    auto* called = std::get_if<ShowCalled>(&d.show);
    if (!called) return;
    // The entry must be moved out before the show is replaced, since that destroys the ShowCalled
    // that `called` points into.
    d.line.insert(d.line.begin(), std::move(called->entry));
    d.show = ShowIdle{};
  });
  mark_dirty();
}

void LineState::line_pass(const ShowRules& rules) {
  const MonoTime now = clock_.now();
  locked([&](LineData& d) {
    auto* called = std::get_if<ShowCalled>(&d.show);
    if (!called) return;
    Entry passed = std::move(called->entry);
    // The next singer is called while the passed one is still out of the line; put back earlier,
    // the passed singer would be the head again. With A called and B C waiting, B is called and A
    // C remain.
    d.show = call_next(d.line, rules, now);
    d.line.insert(d.line.begin(), std::move(passed));
  });
  mark_dirty();
}

std::vector<Entry> LineState::entries_ahead() const {
  return locked([&](const LineData& d) {
    std::vector<Entry> out;
    if (const Entry* ahead = called_or_starting_entry(d.show)) out.push_back(*ahead);
    out.insert(out.end(), d.line.begin(), d.line.end());
    return out;
  });
}

bool LineState::show_busy() const {
  // The qualifier is needed because the member of the same name hides the free function.
  return locked([](const LineData& d) { return lvx::show_busy(d.show); });
}

std::optional<TurnResult> LineState::interrupted_now() const {
  return locked([](const LineData& d) { return interrupted_result(d.show); });
}

void LineState::leave_entry(std::uint64_t id, std::uint32_t guest) {
  locked([&](LineData& d) {
    // Both must match, so a guest cannot remove another's entry by its id. An entry without a
    // guest equals no guest number.
    std::erase_if(d.line, [&](const Entry& e) { return e.id == id && e.guest == guest; });
  });
  mark_dirty();
}

void LineState::forget_line_guests() {
  locked([](LineData& d) {
    for (auto& entry : d.line) entry.guest.reset();
  });
  mark_dirty();
}

void LineState::remove_guest_entries(std::uint32_t guest, const ShowRules& rules) {
  const MonoTime now = clock_.now();
  locked([&](LineData& d) {
    // The guest's waiting entries go first, so that call_next() cannot pick one of them. The
    // guest's called entry is dropped, not put back.
    std::erase_if(d.line, [&](const Entry& e) { return e.guest == guest; });
    if (auto* called = std::get_if<ShowCalled>(&d.show); called && called->entry.guest == guest) {
      d.show = call_next(d.line, rules, now);
    }
  });
  mark_dirty();
}

// Expects a key as song_key() builds it. Clamping on reading covers values that came from the
// file, and the stored value stays as it is.
Tuning LineState::song_tuning(const std::string& key) const {
  return locked([&](const LineData& d) {
    auto it = d.tunings.find(key);
    return clamp_tuning(it == d.tunings.end() ? Tuning{} : it->second);
  });
}

void LineState::save_song_tuning(std::string_view title, std::string_view artist, const TuningPatch& patch) {
  const std::string key = song_key(title, artist);
  // song_tuning() takes the line lock itself, and a std::mutex cannot be taken twice by one
  // thread, so this must stay outside the locked() below. Fields missing from the patch keep their
  // current value.
  const Tuning current = song_tuning(key);
  const Tuning next = clamp_tuning(Tuning{patch.key.value_or(current.key), patch.tempo.value_or(current.tempo)});
  locked([&](LineData& d) {
    // The neutral tuning is never stored.
    if (next.key == 0 && next.tempo == 1.0f) {
      d.tunings.erase(key);
    } else {
      d.tunings[key] = next;
    }
  });
  mark_dirty();
}

void LineState::count_reactions(std::uint64_t n) {
  // The dirty flag stays as it is, because reactions are not part of what lineup_tick() saves.
  locked([&](LineData& d) {
    if (auto* applause = std::get_if<ShowApplause>(&d.show)) {
      applause->current.reactions = add_reactions(applause->current.reactions, n);
    }
  });
}

namespace {

// Whole milliseconds from now until `at`, 0 when it is past.
std::uint64_t millis_until(MonoTime now, MonoTime at) {
  // The result is unsigned, so a time already past has to be caught before the subtraction or it
  // would become a huge number.
  if (at <= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count());
}

}  // namespace

// The clock is read once and everything is copied in one lock hold, so the parts of the view fit
// together. With an idle show only the line and the problem can be filled.
PartyView LineState::party_view() const {
  const MonoTime now = clock_.now();
  return locked([&](const LineData& d) {
    PartyView view;
    const std::uint64_t guests = d.guests_here;
    if (const auto* starting = std::get_if<ShowStarting>(&d.show)) {
      view.singing = starting->entry;
      // A starting entry appears twice: as the one singing and as the next one with 0 ms to go.
      view.next = NextView{starting->entry, 0, std::nullopt};
    } else if (const auto* singing = std::get_if<ShowSinging>(&d.show)) {
      view.singing = singing->entry;
    } else if (const auto* ended = std::get_if<ShowEnded>(&d.show)) {
      view.singing = ended->entry;
    } else if (const auto* called = std::get_if<ShowCalled>(&d.show)) {
      std::optional<std::uint64_t> starts_in;
      // A called entry without a start time leaves this empty, which differs from 0, the start
      // being due.
      if (called->starts_at) starts_in = millis_until(now, *called->starts_at);
      view.next = NextView{called->entry, starts_in, std::nullopt};
    } else if (const auto* applause = std::get_if<ShowApplause>(&d.show)) {
      ApplauseView a;
      a.entry = applause->entry;
      // Rounds count from 0, so the rival's turn is round 1. The rival is read only when one is
      // set.
      const bool rivals_round = applause->round == 1 && applause->entry.rival;
      a.singer = rivals_round ? *applause->entry.rival : applause->entry.singer;
      // In round 0 the running score is itself the first one, so `first` stays empty until round
      // 1.
      if (applause->round == 1) a.first = round_score(applause->first, guests);
      a.score = round_score(applause->current, guests);
      a.leftMs = millis_until(now, applause->until);
      view.applause = std::move(a);
    } else if (const auto* verdict = std::get_if<ShowVerdict>(&d.show)) {
      view.verdict = VerdictView{verdict->entry,
                                 {round_score(verdict->rounds[0], guests), round_score(verdict->rounds[1], guests)}};
    }
    // Unlike in entries_ahead(), a called or starting entry is not in this list.
    view.lineup = d.line;
    view.problem = d.problem;
    return view;
  });
}

}  // namespace lvx
