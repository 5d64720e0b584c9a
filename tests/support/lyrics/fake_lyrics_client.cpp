/*
 * Plays a lyrics client from a script. The client, its watchers and the sources behind its caches
 * share one State, so what a test sets through the client also shows in watchers and caches handed
 * out earlier. Lookups that reach FakeSource are recorded and passed to the script; transport
 * requests are recorded and answered from a queue. One mutex guards all of that state.
 */
#include "tests/support/lyrics/fake_lyrics_client.h"

namespace lvx::testing {

// Owned jointly by the client, its watchers and its sources, so a watcher or cache that outlives
// the client still reads live memory.
struct FakeLyricsClient::State {
  mutable std::mutex mutex;
  NowPlaying now;
  Lookup lookup;
  std::deque<Result<bool>> answers;
  std::vector<Sent> sent;
  std::vector<LyricsQuery> looked_up;
  int watchers = 0;
};

namespace {

class FakeWatcher final : public NowPlayingWatcher {
 public:
  explicit FakeWatcher(std::shared_ptr<FakeLyricsClient::State> state) : state_(std::move(state)) {}
  NowPlaying snapshot() const override {
    std::lock_guard lock(state_->mutex);
    return state_->now;
  }
  void stop() override {}

 private:
  std::shared_ptr<FakeLyricsClient::State> state_;
};

class FakeSource final : public LyricsSource {
 public:
  explicit FakeSource(std::shared_ptr<FakeLyricsClient::State> state) : state_(std::move(state)) {}
  Result<SongLyrics> fetch_lyrics(const LyricsQuery& query) override {
    FakeLyricsClient::Lookup lookup;
    {
      // The script is copied under the lock and called after it: a lookup may then call the
      // client's own setters, which would deadlock on this non-recursive mutex.
      std::lock_guard lock(state_->mutex);
      state_->looked_up.push_back(query);
      lookup = state_->lookup;
    }
    // Calling an empty std::function would throw, so an unset script is answered here.
    if (!lookup) return SongLyrics(MissingLyrics{});
    return lookup(query);
  }

 private:
  std::shared_ptr<FakeLyricsClient::State> state_;
};

}  // namespace

FakeLyricsClient::FakeLyricsClient(const Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {}

std::shared_ptr<LyricsCache> FakeLyricsClient::make_cache() {
  return std::make_shared<LyricsCache>(std::make_shared<FakeSource>(state_));
}

std::unique_ptr<NowPlayingWatcher> FakeLyricsClient::start_watcher(std::shared_ptr<LyricsCache>) {
  std::lock_guard lock(state_->mutex);
  ++state_->watchers;
  return std::make_unique<FakeWatcher>(state_);
}

Result<bool> FakeLyricsClient::media_session_command(MediaCommand command, std::int64_t position_ms) {
  std::lock_guard lock(state_->mutex);
  // Recorded before an answer is picked, so a request scripted to fail is still listed by sent().
  state_->sent.push_back({command, position_ms});
  if (state_->answers.empty()) return true;
  Result<bool> answer = std::move(state_->answers.front());
  state_->answers.pop_front();
  return answer;
}

std::int64_t FakeLyricsClient::estimated_position(const Timeline& timeline) const {
  return lvx::estimated_position(timeline, clock_);
}

void FakeLyricsClient::set_now_playing(NowPlaying now) {
  std::lock_guard lock(state_->mutex);
  state_->now = std::move(now);
}

void FakeLyricsClient::on_lookup(Lookup lookup) {
  std::lock_guard lock(state_->mutex);
  state_->lookup = std::move(lookup);
}

void FakeLyricsClient::answer_commands(std::deque<Result<bool>> answers) {
  std::lock_guard lock(state_->mutex);
  state_->answers = std::move(answers);
}

std::vector<FakeLyricsClient::Sent> FakeLyricsClient::sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

std::vector<LyricsQuery> FakeLyricsClient::looked_up() const {
  std::lock_guard lock(state_->mutex);
  return state_->looked_up;
}

int FakeLyricsClient::watchers_started() const {
  std::lock_guard lock(state_->mutex);
  return state_->watchers;
}

}  // namespace lvx::testing
