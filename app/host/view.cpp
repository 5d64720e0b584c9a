/*
 * Gathers the host's live state into one View and sends it to the windows in a loop. host_view
 * copies the settings first, then asks the sound, the watcher's song snapshot, the microphones,
 * the line and the doors in turn, with the small helpers doing the locking. The engine's status is
 * read several times on the way, so the sound and song parts can disagree for one pass.
 * view_publisher adds the periodic work: syncing the player's mute, the save tick and the pause
 * between passes.
 */
#include "app/host/view.h"

#include <type_traits>
#include <variant>

#include "app/host/games.h"
#include "app/records/view_json.h"

namespace lvx {
namespace {

SoundView sound_view(Host& host) {
  SoundView view;
  view.muted = host.muted.load();
  std::lock_guard lock(host.engine_mutex);
  view.mode = host.vocal_mode;
  // The problem kept from a failed start shows when no engine exists; a problem reported by the
  // running engine replaces it below.
  view.problem = host.engine.last_problem;
  if (!host.engine.engine) return view;
  const EngineStatus status = host.engine.engine->status();
  if (status.problem) {
    // A failed engine plays nothing, whatever mode the host chose.
    view.mode = VocalMode::Off;
    view.problem = status.problem;
  } else if (status.loading) {
    // Loudness, lag and dropouts keep their defaults while loading, even if the status already has
    // values.
    view.loading = true;
  } else {
    view.loudness = status.loudness;
    view.behindMs = status.behind_ms;
    view.dropouts = status.dropouts;
  }
  return view;
}

LyricsState lyrics_state(const NowPlaying& now) {
  // The failure flag counts just while there are no lyrics; once some are known it is ignored.
  if (!now.lyrics) return now.lyrics_failed ? LyricsState::Unreachable : LyricsState::Looking;
  return std::visit(
      [](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        // A new kind of lyrics needs a branch here. Without one the lambda would return void for
        // it, and std::visit requires the same return type for all kinds.
        if constexpr (std::is_same_v<K, SyncedLyrics>) return LyricsState::Synced;
        if constexpr (std::is_same_v<K, PlainLyrics>) return LyricsState::Plain;
        if constexpr (std::is_same_v<K, InstrumentalLyrics>) return LyricsState::Instrumental;
        if constexpr (std::is_same_v<K, MissingLyrics>) return LyricsState::Missing;
      },
      *now.lyrics);
}

std::optional<SongView> song_view(Host& host, const NowPlaying& now, bool late) {
  if (!now.song) return std::nullopt;
  SongView view;
  view.version = now.version;
  view.title = now.song->title;
  view.artist = now.song->artist;
  // The cast loses nothing, since a length is not negative and length_ms stops at the largest
  // signed value.
  view.lengthMs = static_cast<std::uint64_t>(length_ms(now.song->length));
  view.heardMs = song_position(host, now);
  view.playing = (now.timeline && now.timeline->playing) || late;
  const Tuning tuning = host.line_state->song_tuning(song_key(now.song->title, now.song->artist));
  view.key = tuning.key;
  view.tempo = tuning.tempo;
  const std::optional<EngineStatus> status = sound_status(host);
  view.speed = status ? status->effective_tempo : 1.0f;
  view.lyrics = lyrics_state(now);
  {
    std::lock_guard lock(host.gap_mutex);
    // A gap of an earlier song or lyrics version is not shown.
    if (host.gap && host.gap->version == now.version) view.gap = host.gap;
  }
  return view;
}

UpdateState update_state(const Host& host) {
  std::lock_guard lock(host.updates.state_mutex);
  return host.updates.state;
}

}  // namespace

SharedLyrics current_lyrics(Host& host) { return host.watcher->snapshot().lyrics; }

MicView mic_view(Host& host, std::size_t slot) {
  // at() throws std::out_of_range for a slot that does not exist.
  GuardedMicSlot& guarded = host.mics.at(slot);
  std::lock_guard lock(guarded.mutex);
  MicView view;
  view.problem = guarded.slot.last_problem;
  if (!guarded.slot.mic) return view;
  const MicStatus status = guarded.slot.mic->status();
  // The peak is copied even when the microphone reports a problem; `on` then stays false.
  view.peak = status.peak;
  if (status.problem) {
    view.problem = status.problem;
  } else {
    view.on = true;
  }
  return view;
}

std::optional<std::uint32_t> guest_photo(Host& host, std::uint32_t guest) { return host.doors->guest_photo(guest); }

View host_view(Host& host) {
  View view;
  view.settings = settings_copy(host);
  view.sound = sound_view(host);

  const std::optional<EngineStatus> status = sound_status(host);
  // The comparison is strict: exactly 2'500 ms is not late, and a paused player then shows as
  // paused.
  const bool late = status && status->behind_sound_ms > kLateSoundMs;
  view.song = song_view(host, host.watcher->snapshot(), late);

  view.mic = mic_view(host, 0);
  // A second microphone still running after the settings dropped it is not shown.
  if (view.settings.secondMicrophone) view.secondMic = mic_view(host, 1);

  view.party = host.line_state->party_view();
  if (view.party.next && view.party.next->entry.guest) {
    view.party.next->photo = guest_photo(host, *view.party.next->entry.guest);
  }
  view.doors = host.doors->doors_view();
  view.recap = host.doors->recap_view();
  view.wheel = wheel_view(host);
  view.update = update_state(host);
  view.spotify.signedIn = host.spotify_client->is_signed_in();
  view.spotify.signingIn = host.spotify_client->is_signing_in();
  view.version = kVersionText;
  return view;
}

void view_publisher(EventSink& events, std::shared_ptr<Host> host) {
  std::string text;
  // Counting from 1 puts the first save tick on the tenth pass rather than on the first.
  for (std::uint64_t pass = 1;; ++pass) {
    write_view_into(text, host_view(*host));
    // A failed emit ends the loop before the mute sync, the save tick and the sleep of that pass.
    if (!events.emit("view", text).ok()) return;  // the windows are gone
    sync_spotify_mute(*host);
    if (pass % kSavePasses == 0) host_tick_and_save(*host);
    // Sleeping comes after the work, so slow passes stretch the period instead of piling up.
    host->platform.clock.sleep_for(kViewPeriod);
  }
}

}  // namespace lvx
