#pragma once
// The players' media sessions, as the desktop collects them: which players have one, what
// each plays, where it is in the song, and the transport requests sent to it. The lyrics
// client reads the player's session through this and sends play, pause, next and seek.
//
// Times are 100-nanosecond ticks (signed 64-bit); points in time count from
// 1601-01-01 00:00 UTC. Every call blocks the calling thread; a backend bounds each one
// so that a hung player cannot stall its caller.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace lvx {

enum class MediaCommand : std::uint8_t { Play, Pause, SkipNext, ChangePosition };

struct MediaProperties {
  std::string title;
  std::string artist;
  std::string album;
};

struct MediaTimelineTicks {
  std::int64_t end = 0;       // the song's length
  std::int64_t position = 0;  // at the last update
  std::int64_t updated = 0;   // the moment of that update, since 1601
};

// One player's session. Objects are short-lived: they belong to the manager that listed them.
class MediaSession {
 public:
  virtual ~MediaSession() = default;
  // The application that owns the session.
  virtual Result<std::string> app_id() = 0;
  virtual Result<MediaProperties> properties() = 0;
  virtual Result<MediaTimelineTicks> timeline() = 0;
  // Whether the playback status is "playing"; every other status is not.
  virtual Result<bool> playing() = 0;
  // True when the player took the request, false when it declined it.
  // `position` (ticks, not negative) is used by ChangePosition only.
  virtual Result<bool> send(MediaCommand command, std::int64_t position) = 0;
};

class MediaSessionManager {
 public:
  virtual ~MediaSessionManager() = default;
  // The current sessions, in the platform's order.
  virtual Result<std::vector<std::unique_ptr<MediaSession>>> sessions() = 0;
};

class MediaSessions {
 public:
  virtual ~MediaSessions() = default;
  // Prepares the calling thread for session calls (COM where the platform has it).
  virtual Status start_thread() = 0;
  virtual Result<std::unique_ptr<MediaSessionManager>> manager() = 0;
};

// Ticks between 1601-01-01 and 1970-01-01 00:00 UTC.
inline constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;

// A calendar time as ticks since 1601.
inline std::int64_t filetime_ticks(WallTime wall) {
  return kTicksTo1970 + std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count() / 100;
}

}  // namespace lvx
