#pragma once
// A scriptable lyrics client for the party host's tests: the test sets what the watcher
// shows, answers lookups from a script, and reads back every transport request.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lyrics/lyrics_client.h"

namespace lvx::testing {

class FakeLyricsClient final : public LyricsClient {
 public:
  struct Sent {
    MediaCommand command;
    std::int64_t position_ms;
    friend bool operator==(const Sent&, const Sent&) = default;
  };
  using Lookup = std::function<Result<SongLyrics>(const LyricsQuery&)>;

  // Positions are estimated on `clock`.
  explicit FakeLyricsClient(const Clock& clock);

  std::shared_ptr<LyricsCache> make_cache() override;
  std::unique_ptr<NowPlayingWatcher> start_watcher(std::shared_ptr<LyricsCache> cache) override;
  Result<bool> media_session_command(MediaCommand command, std::int64_t position_ms) override;
  std::int64_t estimated_position(const Timeline& timeline) const override;

  // What every watcher of this client shows from now on.
  void set_now_playing(NowPlaying now);
  // Cache misses go here; by default every song has missing lyrics.
  void on_lookup(Lookup lookup);
  // The next transport requests answer this (true when none is scripted).
  void answer_commands(std::deque<Result<bool>> answers);

  std::vector<Sent> sent() const;
  std::vector<LyricsQuery> looked_up() const;
  int watchers_started() const;

  struct State;

 private:
  const Clock& clock_;
  std::shared_ptr<State> state_;
};

}  // namespace lvx::testing
