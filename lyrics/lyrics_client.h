#pragma once
// The lyrics client as the party host uses it: start the now-playing watcher over the shared
// cache, send the player transport requests, estimate positions. The real client below
// works on the platform and the lyrics web service; tests of the host hand in a fake.

#include <cstdint>
#include <memory>

#include "common/clock.h"
#include "common/http.h"
#include "common/result.h"
#include "lyrics/cache.h"
#include "lyrics/lyrics.h"
#include "lyrics/media.h"
#include "lyrics/service.h"
#include "lyrics/watcher.h"
#include "platform/platform.h"

namespace lvx {

class LyricsClient {
 public:
  virtual ~LyricsClient() = default;

  // An empty cache whose misses go to this client's lyrics lookup; safe for many threads.
  virtual std::shared_ptr<LyricsCache> make_cache() = 0;
  // Starts the watcher thread; releasing the handle stops it and waits for it.
  virtual std::unique_ptr<NowPlayingWatcher> start_watcher(std::shared_ptr<LyricsCache> cache) = 0;
  // Must run on a thread that has started COM (a short-lived one of its own).
  virtual Result<bool> media_session_command(MediaCommand command, std::int64_t position_ms) = 0;
  virtual std::int64_t estimated_position(const Timeline& timeline) const = 0;
};

class RealLyricsClient final : public LyricsClient {
 public:
  // `platform`'s backends must outlive the client and every watcher it starts.
  explicit RealLyricsClient(const Platform& platform, LyricsServiceConfig config = {},
                            LyricsService::ClientFactory make_http = {})
      : platform_(platform), config_(std::move(config)), make_http_(std::move(make_http)) {}

  std::shared_ptr<LyricsCache> make_cache() override {
    return std::make_shared<LyricsCache>(std::make_shared<LyricsService>(config_, make_http_));
  }
  std::unique_ptr<NowPlayingWatcher> start_watcher(std::shared_ptr<LyricsCache> cache) override {
    return lvx::start_watcher(platform_, std::move(cache));
  }
  Result<bool> media_session_command(MediaCommand command, std::int64_t position_ms) override {
    return lvx::media_session_command(platform_.media, command, position_ms);
  }
  std::int64_t estimated_position(const Timeline& timeline) const override {
    return lvx::estimated_position(timeline, platform_.clock);
  }

 private:
  Platform platform_;
  LyricsServiceConfig config_;
  LyricsService::ClientFactory make_http_;
};

}  // namespace lvx
