/*
 * Gives a Host its Spotify, storage, doors and lyrics parts without network or disk access. Simple
 * flags and counters are public atomics that a test sets or reads directly, while scripted
 * answers, records and callbacks sit behind a mutex and go through methods. Of these classes only
 * the Spotify fake writes to the shared CallLog; the files and doors fakes keep their own records,
 * read through calls such as saves(), settings_at() and sung().
 */
#pragma once
// Fakes of the Spotify client, the stored files and the doors, each recording its calls
// and failing on demand.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/host/seams.h"
#include "app/lineup/stored_files.h"
#include "spotify/api/spotify_api.h"
#include "tests/support/host/call_log.h"

namespace lvx::testing {

class FakeSpotifyClient final : public SpotifyClient {
 public:
  // The log is held by reference and must outlive the client.
  explicit FakeSpotifyClient(CallLog& log) : log_(log) {}

  // Play, pause, seek and the searches do not look at signed_in, so they answer the same when
  // signed out.
  bool is_signed_in() const override { return signed_in.load(); }
  bool is_signing_in() const override { return false; }
  // Leaves signed_in as it is; the log entry is the sole trace of the call.
  void cancel_sign_in() override { log_.add("cancel_sign_in"); }
  Result<void> web_play(std::string_view uri) override;
  Result<void> web_pause() override;
  Result<void> web_seek(std::uint64_t position_ms) override;
  Result<std::vector<Song>> web_search(std::string_view words) override;
  // A fixed failure that leaves no log entry, as with the playlist tracks and oembed calls below.
  Result<std::vector<Playlist>> web_playlists() override { return Error("not in this fake"); }
  Result<PlaylistPage> web_playlist_tracks(std::string_view, std::uint64_t) override {
    return Error("not in this fake");
  }
  Result<std::vector<Song>> open_search(std::string_view words) override;
  Result<Song> oembed_song(std::string_view) override { return Error("not in this fake"); }

  // The next web_play calls answer these, one each; then they succeed.
  void answer_plays(std::vector<std::optional<SpotifyError>> answers);
  void fail_pause(std::optional<SpotifyError> error);
  void fail_seek(std::optional<SpotifyError> error);
  // Runs on a successful web_play (the device then plays the song).
  void on_play(std::function<void(std::string_view uri)> hook);
  // What the two searches answer; unset, they fail.
  using Search = std::function<Result<std::vector<Song>>(std::string_view words)>;
  void answer_web_search(Search search);
  void answer_open_search(Search search);

  // Atomic so that a test can flip it while another thread asks is_signed_in().
  std::atomic<bool> signed_in{false};

 private:
  CallLog& log_;
  mutable std::mutex mutex_;
  // A nullopt entry is a scripted success and still takes up one call.
  std::deque<std::optional<SpotifyError>> play_answers_;
  std::optional<SpotifyError> pause_failure_;
  std::optional<SpotifyError> seek_failure_;
  std::function<void(std::string_view)> on_play_;
  Search web_search_;
  Search open_search_;
};

// Files in memory, by path.
class FakeStoredFiles final : public StoredFiles {
 public:
  // The load methods return plain values, so a missing file shows as defaults or an empty object
  // and not as an error.
  Settings load_settings_file(const std::filesystem::path& path) override;
  Status save_settings_file(const std::filesystem::path& path, const Settings& settings) override;
  Lineup load_lineup_file(const std::filesystem::path& path) override;
  Status save_lineup_file(const std::filesystem::path& path, const Lineup& lineup) override;
  SongTunings load_songs_file(const std::filesystem::path& path) override;
  Status save_songs_file(const std::filesystem::path& path, const SongTunings& songs) override;

  void put_settings(const std::filesystem::path& path, Settings settings);
  void put_lineup(const std::filesystem::path& path, Lineup lineup);
  std::optional<Settings> settings_at(const std::filesystem::path& path) const;
  std::optional<Lineup> lineup_at(const std::filesystem::path& path) const;
  std::optional<SongTunings> songs_at(const std::filesystem::path& path) const;
  // Every save fails with this message while it is set (a read-only folder).
  void fail_saves(std::optional<std::string> message);
  int saves() const;

 private:
  // One mutex covers the three maps, the failure and the counter, so a save's count and its stored
  // content appear together to a reader on another thread.
  mutable std::mutex mutex_;
  // The kinds are kept apart: a path saved as settings is still unknown to the lineup and song
  // maps.
  std::map<std::filesystem::path, Settings> settings_;
  std::map<std::filesystem::path, Lineup> lineups_;
  std::map<std::filesystem::path, SongTunings> songs_;
  std::optional<std::string> save_failure_;
  int saves_ = 0;
};

class FakeDoors final : public DoorsPart {
 public:
  // Independent of open, so a closed party can still report guests.
  std::uint64_t guests_here() override { return guests.load(); }
  bool party_open() override { return open.load(); }
  void record_sung(const std::vector<Sung>& sung) override;
  // Like doors_loop and recap_hide below, this counts the call and returns, so doors_loop does not
  // hold the thread that runs it.
  void party_tick() override { ++ticks; }
  void doors_loop() override { ++loops; }
  void recap_hide() override { ++recap_hides; }
  std::optional<DoorsView> doors_view() override;
  std::optional<RecapView> recap_view() override;
  std::optional<std::uint32_t> guest_photo(std::uint32_t guest) override;
  // Hands out the public member itself and not a copy, so caller and test work on one object that
  // lives as long as this fake. mutex_ does not cover it.
  GuestSearches& guest_searches() override { return searches; }
  void remember_found_songs(const std::vector<Wish>& songs) override;
  void answer_guest(std::uint32_t guest, std::uint64_t ask, const GuestAnswer& answer) override;

  std::vector<Sung> sung() const;
  struct Answered {
    std::uint32_t guest;
    std::uint64_t ask;
    GuestAnswer answer;
    // Compares guest, ask and answer together, so a test can check answers() against an expected
    // list in one comparison.
    friend bool operator==(const Answered&, const Answered&) = default;
  };
  std::vector<Answered> answers() const;
  std::vector<Wish> found() const;

  // What the view parts report; set by a test.
  void set_views(std::optional<DoorsView> doors, std::optional<RecapView> recap);
  void set_guest_photo(std::uint32_t guest, std::uint32_t photo);
  // Runs after every answer to a guest, outside the fake's lock.
  void on_answer(std::function<void(const Answered&)> hook);
  GuestSearches searches;

  std::atomic<std::uint64_t> guests{0};
  std::atomic<bool> open{false};
  std::atomic<int> ticks{0};
  std::atomic<int> loops{0};
  std::atomic<int> recap_hides{0};

 private:
  // Covers the private fields below. The atomics above need no lock, though record_sung reads open
  // while holding it.
  mutable std::mutex mutex_;
  std::vector<Sung> sung_;
  std::vector<Answered> answers_;
  std::vector<Wish> found_;
  std::optional<DoorsView> doors_view_;
  std::optional<RecapView> recap_view_;
  std::map<std::uint32_t, std::uint32_t> guest_photos_;
  std::function<void(const Answered&)> on_answer_;
};

// Lyrics are never fetched in these tests.
class NoLyrics final : public LyricsSource {
 public:
  // Returns a value and not an Error, so the caller sees a fetch that succeeded without lyrics.
  Result<SongLyrics> fetch_lyrics(const LyricsQuery&) override { return SongLyrics(MissingLyrics{}); }
};

}  // namespace lvx::testing
