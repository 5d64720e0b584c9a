#pragma once
// The singers' line: who waits with which song, in calling order, with the stage show and
// the key and tempo remembered per song. A new song goes in front of the first waiting song
// whose singer already has more songs ahead of it than the new singer has waiting, so that
// everyone gets a turn before anyone gets a second one.
//
// Threads: any. The line lock guards the line, the last id, the show, the tunings, the
// problem and the guests here together; it is never held across a call to the player, the
// engine, a client or the file store. start_lock is taken before the line lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lineup/stored_files.h"
#include "app/records/lineup.h"
#include "app/records/problems.h"
#include "app/records/songs.h"
#include "app/records/view.h"
#include "app/show/show.h"
#include "common/clock.h"
#include "common/log.h"

namespace lvx {

inline constexpr std::size_t kLineLimit = 200;
inline constexpr std::size_t kSingerNameLimit = 40;
inline constexpr std::string_view kNamelessSinger = "Dezuruz Izoviz";

// Every white-space run becomes one blank, the ends are trimmed, at most 40 characters.
std::string clean_singer_name(std::string_view text);

// The lower-cased title, a line feed, and the artist up to the first ", ".
std::string song_key(std::string_view title, std::string_view artist);

// How many of the first n entries belong to that name (full Unicode lower-casing).
std::size_t count_same_singer(const std::vector<Entry>& line, std::size_t n, std::string_view name);

// Sets or clears the rival: none for an empty text or the singer's own name.
void set_rival(Entry& entry, const std::optional<std::string>& rival);

// Key −6..6, tempo 0.8..1.0 with a tempo that is not a number as 1.0.
Tuning clamp_tuning(Tuning tuning);

// What the line lock guards.
struct LineData {
  std::optional<Problem> problem;  // the last failed start of a line song
  std::vector<Entry> line;         // head first
  std::uint64_t last_id = 0;
  Show show = ShowIdle{};
  SongTunings tunings;
  std::uint64_t guests_here = 0;
};

class LineState {
 public:
  LineState(std::filesystem::path data_folder, StoredFiles& files, Clock& clock);
  LineState(const LineState&) = delete;
  LineState& operator=(const LineState&) = delete;

  const std::filesystem::path lineup_path;
  const std::filesystem::path songs_path;
  std::atomic<std::uint64_t> last_called_id{0};
  std::atomic<std::uint64_t> last_scored_id{0};
  std::mutex start_lock;  // one song start at a time
  std::atomic<bool> dirty{false};
  RepeatedFailure unsaved{"could not save the evening"};

  // Runs `work` on the data under the line lock.
  template <class F>
  auto locked(F&& work) {
    std::lock_guard lock(mutex_);
    return work(data_);
  }
  template <class F>
  auto locked(F&& work) const {
    std::lock_guard lock(mutex_);
    return work(static_cast<const LineData&>(data_));
  }

  void lineup_tick();

  Entry new_line_entry(std::string_view singer, Wish song);
  bool line_add(std::string_view singer, std::optional<std::uint32_t> guest, Wish song);
  void line_remove(std::uint64_t id);
  void line_move(std::uint64_t id, std::uint64_t place);
  void line_battle(std::uint64_t id, const std::optional<std::string>& rival);
  void line_wait();
  void line_pass(const ShowRules& rules);
  std::vector<Entry> entries_ahead() const;
  bool show_busy() const;
  std::optional<TurnResult> interrupted_now() const;
  void leave_entry(std::uint64_t id, std::uint32_t guest);
  void forget_line_guests();
  void remove_guest_entries(std::uint32_t guest, const ShowRules& rules);

  Tuning song_tuning(const std::string& key) const;
  void save_song_tuning(std::string_view title, std::string_view artist, const TuningPatch& patch);

  // The guests' reactions of one pass go to the running round; otherwise they are lost.
  void count_reactions(std::uint64_t n);
  // The party part of the snapshot; live scores use the guests here of the last step.
  PartyView party_view() const;

 private:
  void mark_dirty() { dirty.store(true); }

  StoredFiles& files_;
  Clock& clock_;
  mutable std::mutex mutex_;
  LineData data_;  // guarded by mutex_
};

}  // namespace lvx
