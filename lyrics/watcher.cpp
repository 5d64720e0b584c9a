/*
 * Follows the player on a background thread and publishes what it finds in a shared WatchState.
 * start_watcher makes the state and the thread, whose body calls WatchLoop::poll until the stop
 * flag is set. A poll publishes a new song first and looks up its lyrics afterwards, so a snapshot
 * can show the song while the lookup is still running.
 */
#include "lyrics/watcher.h"

#include <cstdlib>
#include <exception>
#include <system_error>

#include "common/log.h"

namespace lvx {

NowPlaying WatchState::snapshot() const {
  std::lock_guard lock(mutex);
  return now;
}

Watcher::Watcher(std::shared_ptr<WatchState> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

Watcher::~Watcher() { stop(); }

NowPlaying Watcher::snapshot() const { return state_->snapshot(); }

void Watcher::stop() {
  state_->stop.store(true);
  // The check makes a repeated stop harmless, such as the destructor's after an explicit call.
  if (thread_.joinable()) thread_.join();
}

void WatchLoop::poll(MediaSessionManager& manager) {
  // A failed reading counts as no song, without a word: the next poll reads again.
  std::optional<PlayingSong> now;
  if (auto read = read_now_playing(manager); read.ok()) now = std::move(read).value();

  const bool changed = now.has_value() != last_song_.has_value() || (now && !(now->song == *last_song_));
  // Takes over the old lyrics, so that freeing them happens after the lock is released.
  SharedLyrics released;
  if (!changed) {
    std::lock_guard lock(state_.mutex);
    state_.now.timeline = now ? std::optional<Timeline>(now->timeline) : std::nullopt;
  } else {
    last_song_ = now ? std::optional<LyricsQuery>(now->song) : std::nullopt;
    // Lyrics already in the cache appear together with the song, in the same version step.
    SharedLyrics known = now ? cache_.lookup(now->song) : nullptr;
    {
      std::lock_guard lock(state_.mutex);
      state_.now.song = last_song_;
      state_.now.timeline = now ? std::optional<Timeline>(now->timeline) : std::nullopt;
      state_.now.version += 1;
      released = std::exchange(state_.now.lyrics, std::move(known));
      state_.now.lyrics_failed = false;
    }
    // Ends any retry wait left by the previous song, so the new one is looked up in this very
    // poll.
    last_failure_.reset();
  }
  released.reset();

  bool missing = false;
  {
    std::lock_guard lock(state_.mutex);
    missing = state_.now.lyrics == nullptr;
  }
  if (!now || !missing) return;
  if (last_failure_ && clock_.now() - *last_failure_ <= kLookupRetry) return;

  // This may block for as long as the service takes, and no further poll runs meanwhile.
  auto found = cache_.get(now->song);
  if (found.ok()) {
    std::lock_guard lock(state_.mutex);
    state_.now.version += 1;
    state_.now.lyrics = std::move(found).value();
    state_.now.lyrics_failed = false;
    return;
  }
  // Read after the lookup has ended, so the retry wait does not include the time the lookup took.
  last_failure_ = clock_.now();
  {
    std::lock_guard lock(state_.mutex);
    state_.now.version += 1;
    state_.now.lyrics_failed = true;
  }
  log_line("no answer from the lyrics service: " + found.error().chain().front());
}

Status watch_now_playing(WatchState& state, LyricsCache& cache, MediaSessions& media, Clock& clock) {
  LVX_TRY(com_init(media));
  LVX_TRY_ASSIGN(auto manager, media_session_manager(media));
  WatchLoop loop(state, cache, clock);
  while (!state.stop.load()) {
    loop.poll(*manager);
    clock.sleep_for(kWatchPoll);
  }
  return {};
}

void watcher_thread_main(std::shared_ptr<WatchState> state, std::shared_ptr<LyricsCache> cache, MediaSessions& media,
                         Clock& clock) {
  Status result;
  // An exception leaving a thread's function would end the whole program, so everything is caught
  // and logged.
  try {
    result = watch_now_playing(*state, *cache, media, clock);
  } catch (const std::exception& e) {
    result = Error(e.what()).with_context("the watcher failed");
  } catch (...) {
    result = Error("the watcher failed");
  }
  if (!result.ok()) log_failure("stopped following Spotify", result.error());
}

std::unique_ptr<Watcher> start_watcher(const Platform& platform, std::shared_ptr<LyricsCache> cache) {
  auto state = std::make_shared<WatchState>();
  std::thread thread;
  try {
    // The state is copied, not moved, because the handle built below shares it with the thread.
    thread = std::thread(watcher_thread_main, state, std::move(cache), std::ref(platform.media), std::ref(platform.clock));
  } catch (const std::system_error&) {
    log_line("failed to spawn thread");
    std::abort();
  }
  return std::make_unique<Watcher>(std::move(state), std::move(thread));
}

}  // namespace lvx
