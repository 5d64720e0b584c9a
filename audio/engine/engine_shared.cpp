/*
 * Clamps the starting levels, records the first problem and wraps the body of an engine thread, so
 * that an error or exception in any such thread ends in a stored problem and a set stop flag.
 */
#include "audio/engine/engine_shared.h"

#include <cmath>

namespace lvx::audio {

float clamp_level(float level) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(level > 0.0f)) return 0.0f;
  return level < 1.0f ? level : 1.0f;
}

EngineShared::EngineShared(EngineMode mode, float vocals_level, float music, float master_level)
    : vocals(clamp_level(vocals_level)),
      music_level(clamp_level(music)),
      master(clamp_level(master_level)),
      ready(mode == EngineMode::Classic) {}

std::optional<ProblemKind> EngineShared::problem() const {
  std::lock_guard lock(problem_mutex_);
  return problem_;
}

void set_engine_problem(EngineShared& shared, ProblemKind kind) {
  {
    std::lock_guard lock(shared.problem_mutex_);
    // Later problems are dropped, so the first cause stays visible.
    if (!shared.problem_) shared.problem_ = std::move(kind);
  }
  shared.stop.store(true);
}

void run_engine_thread(std::shared_ptr<EngineShared> shared, const std::function<Status()>& body,
                       const std::function<Status()>& start_com) {
  try {
    Status started = start_com ? start_com() : Status{};
    // A failed start skips the body, and its error is reported in the same way.
    Status result = started.ok() ? body() : std::move(started);
    if (!result.ok()) set_engine_problem(*shared, problem_from_error(result.error()));
  } catch (...) {
    set_engine_problem(*shared, ProblemKind::other("the sound engine panicked"));
  }
  shared.reset();
}

}  // namespace lvx::audio
