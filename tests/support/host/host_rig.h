#pragma once
// A whole party host on the simulated platform and the fakes, with a scripted player
// program: it runs or not, opens the songs of its catalogue when their links are opened or
// the Web API plays them, and answers its media session.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/host/host.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/host/call_log.h"
#include "tests/support/host/fake_sound.h"
#include "tests/support/host/fakes.h"

namespace lvx::testing {

// The player's song and timeline; also its media session.
class FakePlayer final : public MediaTransport {
 public:
  FakePlayer(Clock& clock, CallLog& log) : clock_(clock), log_(log) {}

  NowPlaying snapshot() const;
  Result<bool> media_session_command(MediaCommand command, std::int64_t position_ms) override;

  // Shows the song at the position, as of now.
  void play(LyricsQuery song, std::int64_t position_ms, bool playing = true);
  void show_nothing();
  void seek_to(std::int64_t position_ms);
  // Plays the catalogue's song of that track id from its start (unknown ids are ignored).
  void open_track(const std::string& id);
  void add_to_catalogue(const std::string& id, LyricsQuery song);
  // Whether a media session exists (commands then answer true), or the call fails.
  void set_session(bool present);
  void fail_session(std::optional<std::string> message);

  std::int64_t position_now() const;
  bool playing() const;
  // Changes the snapshot directly: its lyrics, the lookup's failure, no timeline.
  void edit(const std::function<void(NowPlaying&)>& change);

 private:
  void set_locked(std::optional<LyricsQuery> song, std::int64_t position_ms, bool playing);

  Clock& clock_;
  CallLog& log_;
  mutable std::mutex mutex_;
  NowPlaying now_;
  std::map<std::string, LyricsQuery> catalogue_;
  bool session_ = true;
  std::optional<std::string> session_failure_;
};

inline constexpr std::uint32_t kPlayerPid = 4242;

struct HostRig {
  HostRig();
  ~HostRig();

  // Creates the host over the rig's fakes (and keeps it).
  std::shared_ptr<Host> make();

  // The player program appears in or leaves the process list.
  void player_runs(bool running);
  // Whether starting the player (its program or the "spotify:" link) makes it run.
  void player_starts_when_asked(bool starts) { starts_when_asked = starts; }

  SimPlatform sim;
  CallLog log;
  FakeSoundSystem sound{log};
  FakeStoredFiles files;
  FakePlayer player{sim.clock, log};
  std::shared_ptr<FakeSpotifyClient> spotify = std::make_shared<FakeSpotifyClient>(log);
  FakeDoors* doors = nullptr;  // owned by the host; none when open_doors is set
  // Builds the host's doors instead of the fake ones.
  std::function<std::unique_ptr<DoorsPart>(const std::filesystem::path&)> open_doors;
  std::filesystem::path data{"/data"};
  std::shared_ptr<Host> host;
  bool starts_when_asked = false;
  // The player keeps its song when a song link is opened (it already shows that song).
  bool player_ignores_links = false;
};

// A song of the player's catalogue and the wish for it.
LyricsQuery query(std::string title, std::string artist, std::uint64_t length_ms);
Wish wish_for(const std::string& track_id, const LyricsQuery& song);

}  // namespace lvx::testing
