/*
 * Moves the stage show along and carries out what it asks of the player, the sound and the doors.
 * party_step gathers what they report, lets update_show replace the show under the line state's
 * lock, and acts on the returned action once that lock is free. Commands such as sing_now may
 * change the same show from another thread, so start_song puts the entry's id in start_under_way
 * while it waits for the player and afterwards checks whether its start still holds the stage.
 * Starts go to the Web API or to play_song_uri, and finished or interrupted turns pass through
 * score_applause to the doors.
 */
#include "app/host/party.h"

#include <cmath>

#include "app/host/player.h"
#include "app/host/sound.h"
#include "app/show/applause.h"
#include "common/log.h"

namespace lvx {

using namespace std::chrono_literals;

namespace {

void next_generation(Host& host) {
  std::lock_guard lock(host.engine_mutex);
  if (host.engine.engine) host.engine.engine->next_generation();
}

void apply_song_tuning(Host& host, const std::string& key) {
  const Tuning tuning = host.line_state->song_tuning(key);
  set_tuning(host, tuning.key, tuning.tempo);
}

bool same_song(const std::optional<LyricsQuery>& a, const std::optional<LyricsQuery>& b) { return a == b; }

}  // namespace

std::vector<Sung> score_applause(Host& host, const TurnResult& turn) {
  // The exchange stores the id and returns the previous one in a single atomic step, so when two
  // threads offer the same turn just one of them scores it.
  if (host.line_state->last_scored_id.exchange(turn.entry.id) == turn.entry.id) return {};
  const std::uint64_t guests = host.doors->guests_here();
  std::vector<std::uint8_t> scores;
  for (const auto& round : turn.rounds) scores.push_back(round_score(round, guests));
  return add_sung_results(turn.entry, scores);
}

void record_sung(Host& host, const std::vector<Sung>& sung) {
  if (!sung.empty()) host.doors->record_sung(sung);
}

void score_interrupted(Host& host, const std::optional<TurnResult>& turn) {
  if (!turn) return;
  std::lock_guard scoring(host.scoring_lock);
  record_sung(host, score_applause(host, *turn));
}

void wheel_away(Host& host) {
  std::lock_guard lock(host.wheel_mutex);
  host.wheel.reset();
}

bool gap_hush_changed(Host& host, std::uint64_t version, std::int64_t heard_ms) {
  std::lock_guard lock(host.gap_mutex);
  const bool before = host.hushing.load();
  bool now = false;
  // With hushMs 10000 and untilMs 12000, a position of 9999 gives false, 10000 to 11999 gives
  // true, and 12000 drops the gap. Once dropped it does not return, even if the song is taken
  // back.
  if (host.gap && host.gap->version == version && heard_ms < host.gap->untilMs) {
    now = heard_ms >= host.gap->hushMs;
  } else {
    // Another song or lyrics version, or the stretch is over.
    host.gap.reset();
  }
  host.hushing.store(now);
  return now != before;
}

void pause_player(Host& host) {
  // The media session is tried first and the Web API only if that does not take the command. A
  // failure of both is logged and not returned, so callers carry on with their work.
  if (spotify_transport(host, MediaCommand::Pause, 0)) return;
  if (Status paused = host.spotify_client->web_pause(); !paused.ok()) {
    log_line("could not pause Spotify: " + spotify_error_text(spotify_error_of(paused.error())));
  }
}

void tune(Host& host, const TuningPatch& patch) {
  const NowPlaying now = host.watcher->snapshot();
  if (!now.song) return;
  host.line_state->save_song_tuning(now.song->title, now.song->artist, patch);
  apply_song_tuning(host, song_key(now.song->title, now.song->artist));
}

void party_step(Host& host) {
  if (host.closing.load()) return;
  const NowPlaying now = host.watcher->snapshot();
  const std::int64_t heard = song_position(host, now);

  if (gap_hush_changed(host, now.version, heard)) {
    const Settings s = settings_copy(host);
    std::lock_guard lock(host.engine_mutex);
    if (host.engine.engine) host.engine.engine->set_vocals(host.hushing.load() ? 0.0f : s.vocals);
  }

  // The remembered tuning is in force as soon as a start begins and while the song plays.
  std::optional<std::string> key = host.line_state->locked([](LineData& d) -> std::optional<std::string> {
    if (const auto* starting = std::get_if<ShowStarting>(&d.show)) {
      return song_key(starting->entry.song.title, starting->entry.song.artist);
    }
    return std::nullopt;
  });
  // While a start is under way the player may still show the song before it, so the starting entry
  // goes first; otherwise the old song's tuning would replace the one ask_for_song has set.
  if (!key && now.song) key = song_key(now.song->title, now.song->artist);
  if (key) apply_song_tuning(host, *key);

  float room_peak = 0.0f;
  bool hearing = false;
  for (auto& guarded : host.mics) {
    std::lock_guard lock(guarded.mutex);
    if (!guarded.slot.mic) continue;
    hearing = true;
    const float peak = guarded.slot.mic->take_capture_peak();
    if (!std::isnan(peak) && peak > room_peak) room_peak = peak;
  }

  const std::uint64_t guests = host.doors->guests_here();
  ShowRules rules = rules_from_settings(settings_copy(host));
  if (!hearing && guests == 0) {
    // Nothing can hear the room and nobody can react.
    rules.applause_time.reset();
    rules.battle_time.reset();
  }

  ShowTick tick;
  if (now.song) tick.title = now.song->title;
  tick.now = host.platform.clock.now();
  tick.position_ms = now.timeline ? estimated_position(*now.timeline, host.platform.clock) : 0;
  tick.length_ms = now.song ? length_ms(now.song->length) : 0;
  const std::optional<EngineStatus> status = sound_status(host);
  tick.lag_ms = status ? status->behind_sound_ms : 0.0f;
  tick.playing = now.timeline && now.timeline->playing;

  const ShowAction action = host.line_state->locked([&](LineData& d) -> ShowAction {
    d.guests_here = guests;
    // A command's start still waits for the player: the show follows it once it is asked.
    if (const auto* starting = std::get_if<ShowStarting>(&d.show);
        starting && starting->entry.id == host.start_under_way.load()) {
      // Such a start can wait 16 s and more, and the show stays as it is meanwhile; start_song
      // counts the wait anew from played_at when the player has been asked.
      return NoAction{};
    }
    // Measured before the update, so a round that ends with this step still counts this step's
    // peak.
    if (auto* applause = std::get_if<ShowApplause>(&d.show)) measure_round(applause->current, room_peak);
    // ShowIdle only fills the place while update_show has the old show; the lock is held until the
    // new one is stored, so no other thread sees it.
    Show old = std::exchange(d.show, ShowIdle{});
    const std::size_t length_before = d.line.size();
    ShowStep step = update_show(std::move(old), d.line, rules, tick);
    d.show = std::move(step.show);
    if (!std::holds_alternative<NoAction>(step.action) || d.line.size() != length_before) {
      host.line_state->dirty.store(true);
    }
    return std::move(step.action);
  });

  if (const auto* start = std::get_if<StartSong>(&action)) {
    // Runs after the lock is released, because start_song takes it again and may sleep for
    // seconds. It clears the last problem at its beginning, so the new one is stored after it
    // returns.
    if (MaybeProblem problem = start_song(host, start->entry, FailedStart::Wait)) {
      host.line_state->locked([&](LineData& d) { d.problem = *problem; });
    }
  } else if (std::holds_alternative<PausePlayer>(action)) {
    pause_player(host);
  } else if (const auto* finished = std::get_if<Finished>(&action)) {
    std::lock_guard scoring(host.scoring_lock);
    record_sung(host, score_applause(host, finished->turn));
  }

  // The walk-on jingle: once per call of a singer.
  const std::uint64_t called_id = host.line_state->locked([](LineData& d) -> std::uint64_t {
    // The id stays the same from the call through the start, so the jingle is not repeated when
    // the song starts. With nobody called, 0 is stored, and a later call of the same singer counts
    // as new.
    const Entry* entry = called_or_starting_entry(d.show);
    return entry ? entry->id : 0;
  });
  const std::uint64_t seen = host.line_state->last_called_id.exchange(called_id);
  if (called_id != 0 && called_id != seen) {
    if (const auto walk_on = settings_copy(host).walkOn) {
      if (Status played = host.board->play(*walk_on); !played.ok()) log_failure("no walk-on sound", played.error());
    }
  }
}

namespace {

// Clears the stage for the entry's song and asks the player for it.
MaybeProblem ask_for_song(Host& host, const Entry& entry) {
  pause_player(host);
  host.doors->recap_hide();
  wheel_away(host);
  // The old song gets 150 ms to fall silent, or its last sounds would be heard in the new song's
  // key.
  host.platform.clock.sleep_for(150ms);
  apply_song_tuning(host, song_key(entry.song.title, entry.song.artist));
  next_generation(host);

  if (host.spotify_client->is_signed_in()) {
    Status played = host.spotify_client->web_play(entry.song.uri);
    if (!played.ok()) {
      const SpotifyError failure = spotify_error_of(played.error());
      // Three kinds of failure: trouble with the sign-in, the quota or a refusal falls back on a
      // link to the desktop player, a missing device makes the player start, and the rest is
      // reported at once.
      switch (failure.code) {
        case SpotifyError::Code::NotSignedIn:
        case SpotifyError::Code::UnknownClientId:
        case SpotifyError::Code::QuotaUsedUp:
        case SpotifyError::Code::Wait:
        case SpotifyError::Code::Refused:
          log_line("starting the song with a link: " + spotify_error_text(failure));
          // If the link fails as well, the Web API's failure is the one returned: a used-up quota
          // stays a used-up quota, whatever the launcher said.
          if (play_song_uri(host, entry.song.uri)) return problem_from_spotify(failure);
          break;
        case SpotifyError::Code::NoDevice: {
          if (song_player_running(host)) return problem_from_spotify(failure);
          start_song_player(host);
          SpotifyError last = failure;
          bool done = false;
          // If no device ever appears, web_play is asked once above and eight times here, and 16 s
          // pass. Any other failure ends the wait at once.
          for (int i = 0; i < kNoPlayerRetries && !done; ++i) {
            host.platform.clock.sleep_for(2s);
            Status again = host.spotify_client->web_play(entry.song.uri);
            if (again.ok()) {
              done = true;
            } else {
              last = spotify_error_of(again.error());
              if (last.code != SpotifyError::Code::NoDevice) return problem_from_spotify(last);
            }
          }
          if (!done) return problem_from_spotify(last);
          break;
        }
        case SpotifyError::Code::SignInCancelled:
        case SpotifyError::Code::Unreachable:
        case SpotifyError::Code::Other:
          return problem_from_spotify(failure);
      }
    }
    return std::nullopt;
  }
  return play_song_uri(host, entry.song.uri);
}

}  // namespace

MaybeProblem start_song(Host& host, const Entry& entry, FailedStart failed) {
  if (host.closing.load()) return Problem::other("the app is closing");
  std::lock_guard start_guard(host.line_state->start_lock);
  const NowPlaying before_start = host.watcher->snapshot();
  std::optional<std::string> before;
  if (before_start.song) before = before_start.song->title;

  const MonoTime asked = host.platform.clock.now();
  // The new show and start_under_way are set under one lock. If a party step came between them, it
  // would update the ShowStarting that is meant to wait.
  const std::optional<TurnResult> cut = host.line_state->locked([&](LineData& d) {
    d.problem.reset();
    std::optional<TurnResult> r = interrupted_result(d.show);
    // A singer called but overtaken goes back to the head of the line.
    if (auto* called = std::get_if<ShowCalled>(&d.show); called && called->entry.id != entry.id) {
      d.line.insert(d.line.begin(), std::move(called->entry));
    }
    d.show = ShowStarting{entry, before, asked};
    host.start_under_way.store(entry.id);
    return r;
  });
  score_interrupted(host, cut);

  if (MaybeProblem problem = ask_for_song(host, entry)) {
    host.line_state->locked([&](LineData& d) {
      host.start_under_way.store(0);
      // Another command may have replaced the show during the wait; then it is left alone.
      if (auto* starting = std::get_if<ShowStarting>(&d.show); starting && starting->entry.id == entry.id) {
        if (failed == FailedStart::Wait) {
          // No start time means no automatic second try: the singer stays called until the host
          // goes on.
          d.show = ShowCalled{std::move(starting->entry), std::nullopt};
        } else {
          d.show = ShowIdle{};
        }
      }
    });
    return problem;
  }

  const MonoTime played_at = host.platform.clock.now();
  const bool overtaken = host.line_state->locked([&](LineData& d) {
    host.start_under_way.store(0);
    if (auto* starting = std::get_if<ShowStarting>(&d.show); starting && starting->entry.id == entry.id) {
      // The wait for the player counts from the moment it was asked.
      d.show = ShowStarting{entry, starting->before, played_at};
      return false;
    }
    if (const auto* singing = std::get_if<ShowSinging>(&d.show); singing && singing->entry &&
                                                                  singing->entry->id == entry.id) {
      return false;
    }
    if (const auto* ended = std::get_if<ShowEnded>(&d.show); ended && ended->entry && ended->entry->id == entry.id) {
      return false;
    }
    return true;
  });
  // Overtaken means the stage now holds neither this start nor its singing or its end, so the song
  // just sent to the player is one nobody waits for.
  if (overtaken) pause_player(host);
  return std::nullopt;
}

MaybeProblem play_song_uri(Host& host, std::string_view uri) {
  if (!song_player_running(host)) {
    start_song_player(host);
    bool running = false;
    for (int i = 0; i < kNoPlayerRetries; ++i) {
      host.platform.clock.sleep_for(2s);
      running = song_player_running(host);
      // Running is not enough to stop early: a player that shows no song yet is given all eight
      // looks, 16 s, and is then used as it is.
      if (running && host.watcher->snapshot().song) break;
    }
    if (!running) return Problem::of(Problem::Code::NoPlayer);
  }
  const std::optional<LyricsQuery> kept = host.watcher->snapshot().song;
  if (Status opened = open_song(host, uri); !opened.ok()) return Problem::other(opened.error().text());

  const MonoTime watch_start = host.platform.clock.now();
  bool changed = false;
  while (!changed && host.platform.clock.now() - watch_start < 3s) {
    host.platform.clock.sleep_for(150ms);
    changed = !same_song(host.watcher->snapshot().song, kept);
  }
  if (!changed) {
    // The player already had that song: take it back to its start and play it.
    const NowPlaying last = host.watcher->snapshot();
    if (last.timeline) {
      // Up to 4000 ms counts as the start: 3500 stays where it is, 4001 goes back to 0.
      if (estimated_position(*last.timeline, host.platform.clock) > 4000) {
        spotify_transport(host, MediaCommand::ChangePosition, 0);
      }
      if (!last.timeline->playing) spotify_transport(host, MediaCommand::Play, 0);
    }
  }
  return std::nullopt;
}

MaybeProblem sing_now(Host& host, std::string_view singer, Wish song) {
  const Entry entry = host.line_state->new_line_entry(singer, std::move(song));
  // The entry was never in the line: a failed start drops it.
  return start_song(host, entry, FailedStart::Drop);
}

std::pair<bool, std::optional<TurnResult>> line_next_state(LineState& line, const ShowRules& rules, MonoTime now) {
  auto result = line.locked([&](LineData& d) {
    d.problem.reset();
    std::optional<TurnResult> r = interrupted_result(d.show);
    if (auto* called = std::get_if<ShowCalled>(&d.show)) {
      called->starts_at = now;  // starts at the next party step
      return std::pair{true, r};
    }
    d.show = call_next(d.line, rules, now);
    return std::pair{false, r};
  });
  line.dirty.store(true);
  return result;
}

void line_next(Host& host) {
  const ShowRules rules = rules_from_settings(settings_copy(host));
  auto [started, cut] = line_next_state(*host.line_state, rules, host.platform.clock.now());
  wheel_away(host);
  score_interrupted(host, cut);
  // A singer who starts now needs no pause here, since ask_for_song pauses the player itself.
  if (!started) {
    pause_player(host);
    next_generation(host);
  }
}

void note_seek(LineState& line, std::int64_t position_ms) {
  line.locked([&](LineData& d) {
    // So that the next step does not take the jump for the end of the song.
    if (auto* singing = std::get_if<ShowSinging>(&d.show)) singing->position_ms = position_ms;
  });
}

MaybeProblem seek(Host& host, std::int64_t position_ms) {
  // Noted before the player moves and again after the 150 ms, since a party step in between may
  // store the old position from a late snapshot.
  note_seek(*host.line_state, position_ms);
  if (!spotify_transport(host, MediaCommand::ChangePosition, position_ms)) {
    // web_seek takes an unsigned position; -500 becomes 0 instead of a huge number.
    const std::uint64_t to = position_ms < 0 ? 0 : static_cast<std::uint64_t>(position_ms);
    if (Status sought = host.spotify_client->web_seek(to); !sought.ok()) {
      return problem_from_spotify(spotify_error_of(sought.error()));
    }
  }
  host.platform.clock.sleep_for(150ms);
  note_seek(*host.line_state, position_ms);
  next_generation(host);
  return std::nullopt;
}

}  // namespace lvx
