/*
 * Builds a Host on simulated processes and links, with one fake player behind them. Track links,
 * plays sent through the Spotify fake and media session commands end up in FakePlayer, and the
 * watcher's snapshots carry the result back. The player stores a position with the time it was set
 * and works out the current one on request, so it needs no thread. The rig's constructor connects
 * these routes before make() creates the Host.
 */
#include "tests/support/host/host_rig.h"

#include "app/show/show.h"

namespace lvx::testing {
namespace {

// Shifts Unix milliseconds to the epoch of updated_ms. It is added both when the stamp is written
// and when it is compared, so it cancels out in position_now(); dropping it on one side would
// shift positions by this whole amount.
constexpr std::int64_t kMillisTo1970 = 11'644'473'600'000;

// Words for the call log: a seek to 30000 is logged as "transport seek 30000".
const char* transport_word(MediaCommand command) {
  switch (command) {
    case MediaCommand::Play: return "play";
    case MediaCommand::Pause: return "pause";
    case MediaCommand::SkipNext: return "next";
    case MediaCommand::ChangePosition: return "seek";
  }
  return "?";
}

// Reads the player afresh for each snapshot and runs no thread, so stop() has nothing to end. The
// player must outlive it.
class PlayerWatcher final : public NowPlayingWatcher {
 public:
  explicit PlayerWatcher(FakePlayer& player) : player_(player) {}
  NowPlaying snapshot() const override { return player_.snapshot(); }
  void stop() override {}

 private:
  FakePlayer& player_;
};

}  // namespace

NowPlaying FakePlayer::snapshot() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// Callers must hold mutex_. The version goes up when the song changes, not when the same song is
// paused or moved, and the comparison has to come before the move into now_.song.
void FakePlayer::set_locked(std::optional<LyricsQuery> song, std::int64_t position_ms, bool playing) {
  if (song != now_.song) ++now_.version;
  now_.song = std::move(song);
  if (!now_.song) {
    now_.timeline.reset();
    return;
  }
  Timeline timeline;
  timeline.position_ms = position_ms;
  timeline.updated_ms = clock_.unix_millis() + kMillisTo1970;
  timeline.length_ms = static_cast<std::int64_t>(now_.song->length.seconds * 1000 + now_.song->length.nanos / 1'000'000);
  timeline.playing = playing;
  now_.timeline = timeline;
}

void FakePlayer::play(LyricsQuery song, std::int64_t position_ms, bool playing) {
  std::lock_guard lock(mutex_);
  set_locked(std::move(song), position_ms, playing);
}

void FakePlayer::show_nothing() {
  std::lock_guard lock(mutex_);
  set_locked(std::nullopt, 0, false);
}

// Adds the time since updated_ms while playing: set to 10000 and read 2500 ms later it gives
// 12500, or 12000 if the song is that long. Paused it stays at 10000; without a timeline it is 0.
std::int64_t FakePlayer::position_now() const {
  std::lock_guard lock(mutex_);
  if (!now_.timeline) return 0;
  const Timeline& t = *now_.timeline;
  std::int64_t position = t.position_ms;
  if (t.playing) position += clock_.unix_millis() + kMillisTo1970 - t.updated_ms;
  return std::min(position, t.length_ms);
}

bool FakePlayer::playing() const {
  std::lock_guard lock(mutex_);
  return now_.timeline && now_.timeline->playing;
}

// The change runs with the lock held, so it must not call this player's locking methods. The
// version stays as it is unless the change raises it.
void FakePlayer::edit(const std::function<void(NowPlaying&)>& change) {
  std::lock_guard lock(mutex_);
  change(now_);
}

void FakePlayer::seek_to(std::int64_t position_ms) {
  // playing() takes the same non-recursive mutex, so it has to be asked before the lock below.
  const bool was_playing = playing();
  std::lock_guard lock(mutex_);
  if (now_.song) set_locked(now_.song, position_ms, was_playing);
}

// An unknown id leaves the player as it was. Reopening the current song restarts it at 0 without a
// new version.
void FakePlayer::open_track(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = catalogue_.find(id);
  if (it == catalogue_.end()) return;
  const LyricsQuery song = it->second;
  set_locked(song, 0, true);
}

void FakePlayer::add_to_catalogue(const std::string& id, LyricsQuery song) {
  std::lock_guard lock(mutex_);
  catalogue_[id] = std::move(song);
}

void FakePlayer::set_session(bool present) {
  std::lock_guard lock(mutex_);
  session_ = present;
}

void FakePlayer::fail_session(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  session_failure_ = std::move(message);
}

Result<bool> FakePlayer::media_session_command(MediaCommand command, std::int64_t position_ms) {
  log_.add(std::string("transport ") + transport_word(command) + " " + std::to_string(position_ms));
  // Read before locking, as position_now() locks too. Play and Pause store it because set_locked
  // renews the time stamp: a song set at 10000 and paused 2500 ms later is kept at 12500.
  const std::int64_t here = position_now();
  std::lock_guard lock(mutex_);
  if (session_failure_) return Error(*session_failure_);
  if (!session_) return false;
  // With a session but no song, the command changes nothing and still returns true.
  if (now_.song) {
    switch (command) {
      case MediaCommand::Play: set_locked(now_.song, here, true); break;
      case MediaCommand::Pause: set_locked(now_.song, here, false); break;
      case MediaCommand::ChangePosition:
        // A negative target becomes 0. One past the end is stored as given and capped when
        // position_now() reads it.
        set_locked(now_.song, std::max<std::int64_t>(position_ms, 0), now_.timeline && now_.timeline->playing);
        break;
      // Logged and accepted, but the song stays; a test that wants another one has to set it.
      case MediaCommand::SkipNext: break;
    }
  }
  return true;
}

HostRig::HostRig() {
  sim.processes.add_process({"systemd", 1, 0});
  sim.processes.install("spotify", "/usr/bin/spotify");
  // The details of what was started are ignored: a start reported here counts as the player's.
  sim.processes.set_on_start([this](const SimProcesses::Started&) {
    if (starts_when_asked) player_runs(true);
  });
  sim.launcher.set_on_open([this](const std::string& uri) {
    // The bare link starts the player, while a track link switches the song without touching the
    // process list.
    if (uri == "spotify:") {
      if (starts_when_asked) player_runs(true);
      return;
    }
    constexpr std::string_view kTrack = "spotify:track:";
    if (uri.rfind(kTrack, 0) == 0 && !player_ignores_links) player.open_track(uri.substr(kTrack.size()));
  });
  // Ignores player_ignores_links, so a test can break the link route and leave web plays working.
  spotify->on_play([this](std::string_view uri) {
    constexpr std::string_view kTrack = "spotify:track:";
    if (uri.substr(0, kTrack.size()) == kTrack) player.open_track(std::string(uri.substr(kTrack.size())));
  });
}

// Drops the rig's Host while the player and simulators still exist. A shared_ptr kept by the test
// keeps the Host alive, so it must be let go before the rig.
HostRig::~HostRig() { host.reset(); }

std::shared_ptr<Host> HostRig::make() {
  HostServices services{sound, files, player, spotify, std::make_shared<NoLyrics>(),
                        [this](std::shared_ptr<LyricsCache>) -> std::unique_ptr<NowPlayingWatcher> {
                          return std::make_unique<PlayerWatcher>(player);
                        },
                        [this](const std::filesystem::path& folder) -> std::unique_ptr<DoorsPart> {
                          if (open_doors) return open_doors(folder);
                          auto made = std::make_unique<FakeDoors>();
                          // Does not own: the fake goes with the returned pointer, and doors is
                          // valid just as long as that owner keeps it. With open_doors set, doors
                          // is not updated.
                          doors = made.get();
                          return made;
                        },
                        PlayerProgram{}};
  // On a second call the new Host is created before the assignment releases the old one.
  host = create_host(sim.platform(), std::move(services), data);
  return host;
}

void HostRig::player_runs(bool running) {
  if (running) {
    // Keeps repeated calls from adding the player twice. A process list that fails counts as
    // empty.
    if (!find_main_process(sim.processes.list_processes().value_or(std::vector<ProcessInfo>{}), "spotify")) {
      sim.processes.add_process({"spotify", kPlayerPid, 1});
      sim.processes.add_process({"spotify", kPlayerPid + 1, kPlayerPid});  // a helper
    }
  } else {
    sim.processes.remove_named("spotify");
  }
}

LyricsQuery query(std::string title, std::string artist, std::uint64_t length_ms) {
  LyricsQuery q;
  q.title = std::move(title);
  q.artist = std::move(artist);
  q.album = "Album";
  q.length = SongLength::from_millis(length_ms);
  return q;
}

Wish wish_for(const std::string& track_id, const LyricsQuery& song) {
  Wish wish;
  wish.uri = "spotify:track:" + track_id;
  wish.title = song.title;
  wish.artist = song.artist;
  // Joins the two parts into whole milliseconds: 180 s and 250'000'000 ns give 180250.
  wish.lengthMs = song.length.seconds * 1000 + song.length.nanos / 1'000'000;
  return wish;
}

}  // namespace lvx::testing
