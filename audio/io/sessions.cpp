#include "audio/io/sessions.h"

#include <algorithm>
#include <cmath>

namespace lvx::audio {
namespace {

bool in_parked_band(float v) { return std::fabs(v - kParkLevel) < kParkedBand; }

// The server may store a level coarsely (a cubic integer scale reads 0.001 back as
// 0.00100018), so a session counts as at its target when it is at the target or at what
// the server makes of the target.
bool at_level(const SoundDevices& devices, float v, float target) {
  return std::fabs(v - target) <= kLevelTolerance || std::fabs(v - devices.stored_level(target)) <= kLevelTolerance;
}

Result<SessionList> sessions_of(const SessionContext& context, std::string_view exe_name) {
  auto pids = find_process_ids(context.processes, exe_name);
  if (!pids.ok()) return std::move(pids).error();
  return process_sessions(context.devices, pids.value());
}

}  // namespace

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

Status watcher_round(const SessionContext& context, std::string_view exe_name, EngineShared& shared) {
  auto sweep = park_spotify_sessions(context, exe_name);
  if (!sweep.ok()) return std::move(sweep).error();
  const SessionSweep& s = sweep.value();
  if (s.changed) {
    shared.parked.store(false);
    // A session found in the parked band is one we parked before: the player's level is
    // full. Any other level is the user's own, played by the engine as gain. (A level
    // equal to the master level is the user's too: the give-back restores the player's
    // own level, not one scaled by the master.)
    const float x = s.highest_level;
    shared.spotify_level.store(in_parked_band(x) ? 1.0f : clamp_level(x));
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
  Status result;
  try {
    if (Status s = unpark_spotify_sessions(context, exe_name); !s.ok()) return s;
    while (!shared.stop.load()) {
      result = watcher_round(context, exe_name, shared);
      if (!result.ok()) break;
      clock.sleep_for(std::chrono::milliseconds(20));
    }
  } catch (...) {
    // The player is given back before the fault goes on to the thread's wrapper.
    give_back_spotify_volume(context, exe_name, shared, clock);
    throw;
  }
  give_back_spotify_volume(context, exe_name, shared, clock);
  return result;
}

void give_back_spotify_volume(const SessionContext& context, std::string_view exe_name, EngineShared& shared,
                              Clock& clock) {
  shared.parked.store(false);
  // The player's own level, unscaled: scaling it by the master level would make the music
  // quieter at every restart of an engine.
  const float level = shared.spotify_level.load();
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
