#include "audio/io/sessions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "common/log.h"

namespace lvx::audio {
namespace {

bool in_parked_band(float v) { return std::fabs(v - kParkLevel) < kParkedBand; }

// The server may store a level coarsely (a cubic integer scale reads 0.001 back as
// 0.00100018), so a session counts as at its target when it is at the target or at what
// the server makes of the target.
bool at_level(const SoundDevices& devices, float v, float target) {
  return std::fabs(v - target) <= kLevelTolerance || std::fabs(v - devices.stored_level(target)) <= kLevelTolerance;
}

// Whose level a found (unparked) level is: none for the level the host gave, which is the
// master level; else the user's own.
std::optional<float> whose_level(const SessionContext& context, const EngineShared& shared, float found) {
  if (context.given) {
    if (const auto given = context.given->load()) {
      const float stored = context.devices.stored_level(given->level);
      if (std::fabs(found - given->level) < kGivenBand || std::fabs(found - stored) < kGivenBand) return given->own;
      return clamp_level(found);
    }
  }
  // Nothing given yet: what a host gives a player is the master level.
  if (std::fabs(found - shared.master.load()) < kMasterBand) return std::nullopt;
  return clamp_level(found);
}

Result<SessionList> sessions_of(const SessionContext& context, std::string_view exe_name) {
  auto pids = find_process_ids(context.processes, exe_name);
  if (!pids.ok()) return std::move(pids).error();
  return process_sessions(context.devices, pids.value());
}

}  // namespace

void GivenLevel::store(const Given& given) {
  // The own level's pattern, or a NaN for the host's level.
  const std::uint32_t own = given.own ? std::bit_cast<std::uint32_t>(*given.own) : 0x7fc0'0001u;
  bits_.store(std::uint64_t{own} << 32 | std::bit_cast<std::uint32_t>(given.level));
}

std::optional<GivenLevel::Given> GivenLevel::load() const {
  const std::uint64_t bits = bits_.load();
  if (bits == kNothing) return std::nullopt;
  Given given;
  given.level = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
  const float own = std::bit_cast<float>(static_cast<std::uint32_t>(bits >> 32));
  if (!std::isnan(own)) given.own = own;
  return given;
}

Result<SessionList> process_sessions(SoundDevices& devices, const std::vector<std::uint32_t>& pids) {
  auto all = devices.sessions();
  if (!all.ok()) return std::move(all).error();
  SessionList out;
  out.complete = all.value().complete;
  for (const auto& s : all.value().sessions)
    if (s.pid != 0 && std::find(pids.begin(), pids.end(), s.pid) != pids.end()) out.sessions.push_back(s);
  return out;
}

Result<SessionSweep> sweep_sessions(const SessionContext& context, std::string_view exe_name, SweepKind kind,
                                    float level) {
  auto list = sessions_of(context, exe_name);
  if (!list.ok()) return std::move(list).error();
  SessionSweep sweep;
  sweep.all_ok = list.value().complete;
  for (const auto& session : list.value().sessions) {
    ++sweep.session_count;
    // Parked but not recorded, the player would be silent: such a stream stays as it is.
    if (kind == SweepKind::Park && !session.captured) {
      ++sweep.not_captured;
      sweep.all_ok = false;
      continue;
    }
    auto read = context.devices.session_volume(session.id);
    if (!read.ok()) {
      sweep.all_ok = false;
      continue;
    }
    const float v = read.value();
    float target = kParkLevel;
    switch (kind) {
      case SweepKind::Park: target = kParkLevel; break;
      case SweepKind::SetVolume: target = in_parked_band(v) ? v : level; break;
      case SweepKind::RestoreParked: target = in_parked_band(v) ? level : v; break;
      case SweepKind::Unpark: target = in_parked_band(v) ? 1.0f : v; break;
    }
    if (at_level(context.devices, v, target)) continue;
    if (!context.devices.set_session_volume(session.id, target).ok()) {
      sweep.all_ok = false;
      continue;
    }
    // NaN loses against a number.
    if (!sweep.changed || std::isnan(sweep.highest_level) || v > sweep.highest_level) sweep.highest_level = v;
    sweep.changed = true;
  }
  if (std::isnan(sweep.highest_level)) sweep.highest_level = 0.0f;
  return sweep;
}

Result<SessionSweep> park_spotify_sessions(const SessionContext& context, std::string_view exe_name) {
  return sweep_sessions(context, exe_name, SweepKind::Park);
}

Status set_spotify_volume(const SessionContext& context, std::string_view exe_name, float level) {
  auto sweep = sweep_sessions(context, exe_name, SweepKind::SetVolume, clamp_level(level));
  if (!sweep.ok()) return std::move(sweep).error();
  if (context.given) context.given->store({clamp_level(level), std::nullopt});
  return {};
}

Status unpark_spotify_sessions(const SessionContext& context, std::string_view exe_name) {
  auto sweep = sweep_sessions(context, exe_name, SweepKind::Unpark);
  if (!sweep.ok()) return std::move(sweep).error();
  return {};
}

Result<SessionSweep> restore_parked_sessions(const SessionContext& context, std::string_view exe_name, float level) {
  return sweep_sessions(context, exe_name, SweepKind::RestoreParked, clamp_level(level));
}

Result<std::uint64_t> mute_process_sessions(const SessionContext& context, std::string_view exe_name, bool mute) {
  auto list = sessions_of(context, exe_name);
  if (!list.ok()) return std::move(list).error();
  for (const auto& session : list.value().sessions)
    if (Status s = context.devices.set_session_mute(session.id, mute); !s.ok()) return std::move(s).error();
  return static_cast<std::uint64_t>(list.value().sessions.size());
}

Status watcher_round(const SessionContext& context, std::string_view exe_name, EngineShared& shared,
                     PlayerShare& share, SessionSweep* seen) {
  auto sweep = park_spotify_sessions(context, exe_name);
  if (!sweep.ok()) return std::move(sweep).error();
  const SessionSweep& s = sweep.value();
  if (seen) *seen = s;
  if (s.changed) {
    shared.parked.store(false);
    // The music level the engine plays already holds the master, so the level the host
    // gave the player (the master) counts as full; a level the user set is the user's own
    // share. A session found in the parked band is one we parked: nothing changes.
    const float x = s.highest_level;
    if (!in_parked_band(x)) share.own = whose_level(context, shared, x);
    shared.spotify_level.store(share.own ? *share.own : 1.0f);
    shared.parked.store(false);
    shared.generation.fetch_add(1);
  } else {
    shared.parked.store(s.session_count > 0 && s.all_ok);
  }
  return {};
}

bool wait_until_ready(EngineShared& shared, Clock& clock) {
  while (true) {
    if (shared.stop.load()) return false;
    if (shared.ready.load()) return !shared.stop.load();
    clock.sleep_for(std::chrono::milliseconds(5));
  }
}

Status watch_spotify_volume(const SessionContext& context, std::string_view exe_name, EngineShared& shared,
                            Clock& clock) {
  if (!wait_until_ready(shared, clock)) return {};
  PlayerShare share;
  Status result;
  try {
    // Sessions left parked go back to the level we last gave (full when none was given),
    // so the first round finds them at a level it knows.
    const auto given = context.given ? context.given->load() : std::nullopt;
    if (!given) {
      if (Status s = unpark_spotify_sessions(context, exe_name); !s.ok()) return s;
    } else if (auto s = restore_parked_sessions(context, exe_name, given->level); !s.ok()) {
      return std::move(s).error();
    }
    // A new stream of the player is taken by the capture within a few milliseconds; one
    // that stays unrecorded for longer is reported, once until it is recorded.
    int unrecorded_rounds = 0;
    while (!shared.stop.load()) {
      SessionSweep seen;
      result = watcher_round(context, exe_name, shared, share, &seen);
      if (!result.ok()) break;
      unrecorded_rounds = seen.not_captured > 0 ? unrecorded_rounds + 1 : 0;
      if (unrecorded_rounds == 25)
        log_line("the player's sound is not captured: " + std::to_string(seen.not_captured) +
                 " of its streams play as they are");
      clock.sleep_for(std::chrono::milliseconds(20));
    }
  } catch (...) {
    // The player is given back before the fault goes on to the thread's wrapper.
    give_back_spotify_volume(context, exe_name, shared, share, clock);
    throw;
  }
  give_back_spotify_volume(context, exe_name, shared, share, clock);
  return result;
}

void give_back_spotify_volume(const SessionContext& context, std::string_view exe_name, EngineShared& shared,
                              const PlayerShare& share, Clock& clock) {
  shared.parked.store(false);
  // Where the player would be without the engine: at the user's own level as it was (not
  // scaled by the master, which would shrink it at every restart), or at the master level
  // of now, which the host gives a player while no engine runs.
  const float level = share.own ? *share.own : shared.master.load();
  if (context.given) context.given->store({level, share.own});
  for (int attempt = 0; attempt < 5; ++attempt) {
    try {
      auto sweep = restore_parked_sessions(context, exe_name, level);
      if (sweep.ok() && sweep.value().all_ok) return;
    } catch (...) {
      // A try that throws is a failed try like any other.
    }
    clock.sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace lvx::audio
