#pragma once
// The player's media session: finding it among the desktop's sessions, reading its song and
// timeline, estimating the position now, and sending it one transport request.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "common/result.h"
#include "lyrics/lyrics.h"
#include "platform/media_session.h"

namespace lvx {

// The player's sessions are those whose application id holds this, exactly.
inline constexpr const char* kPlayerAppId = "Spotify";

// Prepares the calling thread; fails with "could not start COM" and the platform's cause.
Status com_init(MediaSessions& sessions);
Result<std::unique_ptr<MediaSessionManager>> media_session_manager(MediaSessions& sessions);

// The first session of the player, or null when there is none. A session whose id cannot
// be read is passed over.
Result<std::unique_ptr<MediaSession>> find_spotify_session(MediaSessionManager& manager);

struct PlayingSong {
  LyricsQuery song;
  Timeline timeline;
};
// The player's song with its timeline, or nothing when it shows no song.
Result<std::optional<PlayingSong>> read_now_playing(MediaSessionManager& manager);

// The position now in ms: the time since the last update is added while playing; kept
// within 0 and the length.
std::int64_t estimated_position(const Timeline& timeline, const Clock& clock);

// True when the player's session took the request, false when there is none or it declined.
// ChangePosition goes to `position_ms` (a negative one counts as 0).
Result<bool> media_session_command(MediaSessions& sessions, MediaCommand command, std::int64_t position_ms = 0);

}  // namespace lvx
