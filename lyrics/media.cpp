/*
 * Reads and controls the player through the platform's media sessions. Reading and commanding both
 * pick the session with find_spotify_session, so they agree on which player is meant. The platform
 * counts in ticks and the rest of the client in milliseconds, and the conversion happens here in
 * both directions. A missing player is a normal empty or false result, while platform failures are
 * passed on as errors.
 */
#include "lyrics/media.h"

#include <algorithm>
#include <limits>

namespace lvx {
namespace {

// A tick is 100 ns.
constexpr std::int64_t kTicksPerMs = 10'000;

}  // namespace

Status com_init(MediaSessions& sessions) {
  if (auto started = sessions.start_thread(); !started.ok()) {
    return error_with_cause("could not start COM", started.error());
  }
  return {};
}

Result<std::unique_ptr<MediaSessionManager>> media_session_manager(MediaSessions& sessions) {
  return sessions.manager();
}

Result<std::unique_ptr<MediaSession>> find_spotify_session(MediaSessionManager& manager) {
  LVX_TRY_ASSIGN(auto list, manager.sessions());
  for (auto& session : list) {
    // A player that does not answer is not the one: it must not hide the player behind it.
    Result<std::string> id = session->app_id();
    // A match anywhere in the id is enough, so "com.Spotify.Client" counts, but "spotify" does
    // not.
    if (id.ok() && id.value().find(kPlayerAppId) != std::string::npos) return std::move(session);
  }
  return std::unique_ptr<MediaSession>();
}

Result<std::optional<PlayingSong>> read_now_playing(MediaSessionManager& manager) {
  LVX_TRY_ASSIGN(auto session, find_spotify_session(manager));
  if (!session) return std::optional<PlayingSong>();
  // From here on the player is chosen, so a failed read is returned as an error and no longer
  // skipped.
  LVX_TRY_ASSIGN(const MediaProperties props, session->properties());
  LVX_TRY_ASSIGN(const MediaTimelineTicks ticks, session->timeline());
  const std::int64_t length_ms = ticks.end / kTicksPerMs;
  // Compared in ticks: 9'999 would become a length of 0 ms, and negative ends are caught as well.
  if (ticks.end < kTicksPerMs || props.title.empty()) return std::optional<PlayingSong>();
  LVX_TRY_ASSIGN(const bool playing, session->playing());
  PlayingSong out;
  out.song = LyricsQuery{props.title, props.artist, props.album,
                         SongLength::from_millis(static_cast<std::uint64_t>(std::max<std::int64_t>(length_ms, 0)))};
  out.timeline = Timeline{ticks.position / kTicksPerMs, ticks.updated / kTicksPerMs, length_ms, playing};
  return std::optional<PlayingSong>(std::move(out));
}

std::int64_t estimated_position(const Timeline& timeline, const Clock& clock) {
  const std::int64_t now_ms = filetime_ticks(clock.wall_now()) / kTicksPerMs;
  std::int64_t elapsed = 0;
  // Subtraction and addition saturate: the times come from another program.
  if (timeline.playing && now_ms > timeline.updated_ms) {
    // The clock is ahead of the update here, so an overflow can only be upwards.
    if (__builtin_sub_overflow(now_ms, timeline.updated_ms, &elapsed)) elapsed = std::numeric_limits<std::int64_t>::max();
  }
  std::int64_t position = 0;
  // The elapsed time is never negative, so this too can only overflow upwards.
  if (__builtin_add_overflow(timeline.position_ms, elapsed, &position)) {
    position = std::numeric_limits<std::int64_t>::max();
  }
  // std::clamp needs its lower bound to be no greater than its upper one, so a negative length
  // becomes 0 first.
  const std::int64_t length = std::max<std::int64_t>(timeline.length_ms, 0);
  return std::clamp<std::int64_t>(position, 0, length);
}

Result<bool> media_session_command(MediaSessions& sessions, MediaCommand command, std::int64_t position_ms) {
  LVX_TRY_ASSIGN(auto manager, media_session_manager(sessions));
  LVX_TRY_ASSIGN(auto session, find_spotify_session(*manager));
  if (!session) return false;
  const std::int64_t ms = std::max<std::int64_t>(position_ms, 0);
  // Checked by division before multiplying, because the product itself could overflow; larger
  // positions become the greatest tick value.
  const std::int64_t ticks =
      ms > std::numeric_limits<std::int64_t>::max() / kTicksPerMs ? std::numeric_limits<std::int64_t>::max() : ms * kTicksPerMs;
  return session->send(command, ticks);
}

}  // namespace lvx
