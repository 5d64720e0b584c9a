/*
 * Changes and reads the host's wheel and gap, each under its own lock. A spin passes its checks,
 * stores the wheel through set_wheel, and only then sends a called singer back, hides the recap
 * and starts the drum roll, so a refused spin leaves the show as it was.
 */
#include "app/host/games.h"

#include "common/log.h"

namespace lvx {

bool set_wheel(Host& host, const std::vector<std::string>& slices, std::uint64_t winner) {
  if (!wheel_fits(slices, winner)) return false;
  std::uint64_t id = 0;
  {
    // Taken after the fit check, so a wheel that does not fit uses up no id: accepted wheels count
    // 1, 2, 3. This lock is released before the wheel lock is taken.
    std::lock_guard lock(host.wheel_id_mutex);
    id = ++host.last_wheel_id;
  }
  WheelState wheel{slices, host.platform.clock.now(), id, winner};
  std::lock_guard lock(host.wheel_mutex);
  host.wheel = std::move(wheel);
  return true;
}

bool wheel_spin(Host& host, const std::vector<std::string>& slices, std::uint64_t winner) {
  const NowPlaying now = host.watcher->snapshot();
  // The wheel never spins over a song, not even one outside the line.
  if (now.timeline && now.timeline->playing) return false;
  if (host.line_state->show_busy()) return false;
  if (!set_wheel(host, slices, winner)) return false;
  // No song may start by itself under the wheel.
  host.line_state->line_wait();
  host.doors->recap_hide();
  if (Status played = host.board->play(audio::Jingle::DrumRoll); !played.ok()) {
    log_failure("no drum roll for the wheel", played.error());
  }
  return true;
}

std::optional<Wheel> wheel_view(Host& host) {
  std::lock_guard lock(host.wheel_mutex);
  if (!host.wheel) return std::nullopt;
  return wheel_snapshot(*host.wheel, host.platform.clock.now());
}

bool hide_words(Host& host, const Gap& gap) {
  if (!is_takeable_gap(gap)) return false;
  std::lock_guard lock(host.gap_mutex);
  host.gap = gap;
  return true;
}

void show_words(Host& host) {
  std::lock_guard lock(host.gap_mutex);
  host.gap.reset();
}

}  // namespace lvx
