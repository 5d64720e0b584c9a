#pragma once
// The now-playing watcher: one thread that reads the player's media session five times a
// second, keeps the current song, its timeline, its lyrics and a version in a shared state,
// and looks up the lyrics of each new song through the cache on the same thread.
//
// Thread contract: only the watcher thread writes the state; any thread may take a snapshot.
// The state's lock is held only to copy or replace fields, never during a platform call or a
// lookup, and never together with the cache's lock.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "common/result.h"
#include "lyrics/cache.h"
#include "lyrics/lyrics.h"
#include "lyrics/media.h"
#include "platform/platform.h"

namespace lvx {

inline constexpr Millis kWatchPoll{200};
// A failed lookup is tried again on the first poll that starts more than this after it.
inline constexpr Millis kLookupRetry{15'000};

struct WatchState {
  mutable std::mutex mutex;
  NowPlaying now;  // guarded by mutex
  std::atomic<bool> stop{false};

  NowPlaying snapshot() const;
};

// The handle the party host keeps; releasing it stops the thread and waits for it.
class NowPlayingWatcher {
 public:
  virtual ~NowPlayingWatcher() = default;
  virtual NowPlaying snapshot() const = 0;
  // Sets the stop flag and waits until the thread has ended (a running lookup ends first).
  virtual void stop() = 0;
};

class Watcher final : public NowPlayingWatcher {
 public:
  Watcher(std::shared_ptr<WatchState> state, std::thread thread);
  ~Watcher() override;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  NowPlaying snapshot() const override;
  void stop() override;

 private:
  std::shared_ptr<WatchState> state_;
  std::thread thread_;
};

// Starts the watcher thread over the platform's media sessions and clock, which must outlive
// the handle. The program stops with "failed to spawn thread" when no thread can be made.
std::unique_ptr<Watcher> start_watcher(const Platform& platform, std::shared_ptr<LyricsCache> cache);
inline NowPlaying watcher_snapshot(const NowPlayingWatcher& watcher) { return watcher.snapshot(); }
inline void stop_watcher(NowPlayingWatcher& watcher) { watcher.stop(); }

// One poll of the watcher, kept apart from the thread so its rules can be stepped in tests.
class WatchLoop {
 public:
  WatchLoop(WatchState& state, LyricsCache& cache, Clock& clock) : state_(state), cache_(cache), clock_(clock) {}
  void poll(MediaSessionManager& manager);

 private:
  WatchState& state_;
  LyricsCache& cache_;
  Clock& clock_;
  std::optional<LyricsQuery> last_song_;
  std::optional<MonoTime> last_failure_;
};

// The thread's loop: returns when stopped, or the error that kept it from starting.
Status watch_now_playing(WatchState& state, LyricsCache& cache, MediaSessions& media, Clock& clock);
// The thread's body: runs the loop and logs "stopped following Spotify: {error}" if it fails.
void watcher_thread_main(std::shared_ptr<WatchState> state, std::shared_ptr<LyricsCache> cache, MediaSessions& media,
                         Clock& clock);

}  // namespace lvx
