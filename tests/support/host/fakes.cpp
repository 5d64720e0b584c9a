/*
 * Answers for the Spotify client, the stored files and the doors with values a test has put in.
 * The test scripts answers and failures through the setters, the program under test calls the
 * overridden methods, and the test then reads back what was stored or logged. Each class guards
 * its scripted values and records with a mutex of its own. Callbacks are copied under that lock
 * and run after its release, so they may call back into the same fake.
 */
#include "tests/support/host/fakes.h"

namespace lvx::testing {

// Takes one scripted answer per call. With {error, nullopt, error} queued, the first play fails,
// the second succeeds, the third fails and later ones succeed, because an empty queue leaves
// answer unset too.
Result<void> FakeSpotifyClient::web_play(std::string_view uri) {
  log_.add("web_play " + std::string(uri));
  std::optional<SpotifyError> answer;
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(mutex_);
    if (!play_answers_.empty()) {
      answer = play_answers_.front();
      play_answers_.pop_front();
    }
    hook = on_play_;
  }
  if (answer) return spotify_error(*answer);
  // Comes after the failure check, so a refused play does not run the hook.
  if (hook) hook(uri);
  return {};
}

Result<void> FakeSpotifyClient::web_pause() {
  log_.add("web_pause");
  std::lock_guard lock(mutex_);
  // Read but not used up: pausing keeps failing until fail_pause(std::nullopt). Seeking works the
  // same way with fail_seek.
  if (pause_failure_) return spotify_error(*pause_failure_);
  return {};
}

Result<void> FakeSpotifyClient::web_seek(std::uint64_t position_ms) {
  log_.add("web_seek " + std::to_string(position_ms));
  std::lock_guard lock(mutex_);
  if (seek_failure_) return spotify_error(*seek_failure_);
  return {};
}

// Replaces answers still waiting from an earlier call instead of adding to them.
void FakeSpotifyClient::answer_plays(std::vector<std::optional<SpotifyError>> answers) {
  std::lock_guard lock(mutex_);
  play_answers_.assign(answers.begin(), answers.end());
}

void FakeSpotifyClient::fail_pause(std::optional<SpotifyError> error) {
  std::lock_guard lock(mutex_);
  pause_failure_ = std::move(error);
}

void FakeSpotifyClient::fail_seek(std::optional<SpotifyError> error) {
  std::lock_guard lock(mutex_);
  seek_failure_ = std::move(error);
}

void FakeSpotifyClient::on_play(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(mutex_);
  on_play_ = std::move(hook);
}

void FakeSpotifyClient::answer_web_search(Search search) {
  std::lock_guard lock(mutex_);
  web_search_ = std::move(search);
}

void FakeSpotifyClient::answer_open_search(Search search) {
  std::lock_guard lock(mutex_);
  open_search_ = std::move(search);
}

// The search runs unlocked, so it may block or script this client without holding up other calls.
// The empty check must come first, as calling an empty std::function throws.
Result<std::vector<Song>> FakeSpotifyClient::web_search(std::string_view words) {
  log_.add("web_search " + std::string(words));
  Search search;
  {
    std::lock_guard lock(mutex_);
    search = web_search_;
  }
  if (!search) return Error("not in this fake");
  return search(words);
}

Result<std::vector<Song>> FakeSpotifyClient::open_search(std::string_view words) {
  log_.add("open_search " + std::string(words));
  Search search;
  {
    std::lock_guard lock(mutex_);
    search = open_search_;
  }
  if (!search) return Error("not in this fake");
  return search(words);
}

// A path without an entry loads as defaults and gains no entry, so settings_at still returns
// nullopt for it. Paths are compared as written: "a/b" and "a/./b" are two files.
Settings FakeStoredFiles::load_settings_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto it = settings_.find(path);
  return it == settings_.end() ? Settings::defaults() : it->second;
}

// A refused save counts in saves() but leaves the stored copy as it was. The lineup and song saves
// keep the same order: count, refuse, store.
Status FakeStoredFiles::save_settings_file(const std::filesystem::path& path, const Settings& settings) {
  std::lock_guard lock(mutex_);
  ++saves_;
  if (save_failure_) return Error(*save_failure_);
  settings_[path] = settings;
  return {};
}

Lineup FakeStoredFiles::load_lineup_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto it = lineups_.find(path);
  return it == lineups_.end() ? Lineup{} : it->second;
}

Status FakeStoredFiles::save_lineup_file(const std::filesystem::path& path, const Lineup& lineup) {
  std::lock_guard lock(mutex_);
  ++saves_;
  if (save_failure_) return Error(*save_failure_);
  lineups_[path] = lineup;
  return {};
}

SongTunings FakeStoredFiles::load_songs_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto it = songs_.find(path);
  return it == songs_.end() ? SongTunings{} : it->second;
}

Status FakeStoredFiles::save_songs_file(const std::filesystem::path& path, const SongTunings& songs) {
  std::lock_guard lock(mutex_);
  ++saves_;
  if (save_failure_) return Error(*save_failure_);
  songs_[path] = songs;
  return {};
}

// Puts a file in place for a test: it is not counted in saves() and not stopped by fail_saves.
void FakeStoredFiles::put_settings(const std::filesystem::path& path, Settings settings) {
  std::lock_guard lock(mutex_);
  settings_[path] = std::move(settings);
}

void FakeStoredFiles::put_lineup(const std::filesystem::path& path, Lineup lineup) {
  std::lock_guard lock(mutex_);
  lineups_[path] = std::move(lineup);
}

// Tells a file that was never written from one that holds defaults, which load_settings_file
// cannot.
std::optional<Settings> FakeStoredFiles::settings_at(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = settings_.find(path);
  if (it == settings_.end()) return std::nullopt;
  return it->second;
}

std::optional<Lineup> FakeStoredFiles::lineup_at(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = lineups_.find(path);
  if (it == lineups_.end()) return std::nullopt;
  return it->second;
}

std::optional<SongTunings> FakeStoredFiles::songs_at(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = songs_.find(path);
  if (it == songs_.end()) return std::nullopt;
  return it->second;
}

void FakeStoredFiles::fail_saves(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  save_failure_ = std::move(message);
}

// One total over settings, lineup and song files.
int FakeStoredFiles::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

void FakeDoors::record_sung(const std::vector<Sung>& sung) {
  std::lock_guard lock(mutex_);
  // Songs reported while the party is closed are dropped, and opening it later does not bring them
  // back.
  if (open.load()) sung_.insert(sung_.end(), sung.begin(), sung.end());
}

std::vector<Sung> FakeDoors::sung() const {
  std::lock_guard lock(mutex_);
  return sung_;
}

std::optional<DoorsView> FakeDoors::doors_view() {
  std::lock_guard lock(mutex_);
  return doors_view_;
}

std::optional<RecapView> FakeDoors::recap_view() {
  std::lock_guard lock(mutex_);
  return recap_view_;
}

std::optional<std::uint32_t> FakeDoors::guest_photo(std::uint32_t guest) {
  std::lock_guard lock(mutex_);
  const auto found = guest_photos_.find(guest);
  if (found == guest_photos_.end()) return std::nullopt;
  return found->second;
}

// Appends without looking for duplicates and, unlike record_sung, whether or not the party is
// open.
void FakeDoors::remember_found_songs(const std::vector<Wish>& songs) {
  std::lock_guard lock(mutex_);
  found_.insert(found_.end(), songs.begin(), songs.end());
}

void FakeDoors::answer_guest(std::uint32_t guest, std::uint64_t ask, const GuestAnswer& answer) {
  std::function<void(const Answered&)> hook;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the hook runs, so a hook that reads answers() finds this answer already
    // there.
    answers_.push_back({guest, ask, answer});
    hook = on_answer_;
  }
  if (hook) hook(Answered{guest, ask, answer});
}

void FakeDoors::on_answer(std::function<void(const Answered&)> hook) {
  std::lock_guard lock(mutex_);
  on_answer_ = std::move(hook);
}

std::vector<FakeDoors::Answered> FakeDoors::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

std::vector<Wish> FakeDoors::found() const {
  std::lock_guard lock(mutex_);
  return found_;
}

// Replaces both views together: passing nullopt for one clears it, even when just the other was
// meant to change.
void FakeDoors::set_views(std::optional<DoorsView> doors, std::optional<RecapView> recap) {
  std::lock_guard lock(mutex_);
  doors_view_ = std::move(doors);
  recap_view_ = std::move(recap);
}

void FakeDoors::set_guest_photo(std::uint32_t guest, std::uint32_t photo) {
  std::lock_guard lock(mutex_);
  guest_photos_[guest] = photo;
}

}  // namespace lvx::testing
