#pragma once
// The state one running engine shares between its four threads (watcher, capture,
// separator, render) and the party host, plus the entries of its two sound rings.
//
// Threads: every field but the problem slot is an atomic with one writer (or only
// idempotent writers: setting `stop`, flipping `parked`, incrementing `generation`), so
// any thread may read any field at any time. The problem slot has the engine's only lock,
// held for one store or copy. Nothing here allocates after construction except
// set_engine_problem's copy of a problem, which happens once per engine, when it ends.

#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/engine/problem.h"
#include "common/result.h"
#include "common/spsc_ring.h"

namespace lvx::audio {

// Sound inside the engine runs at this rate, stereo, 32-bit float.
inline constexpr int kEngineRateHz = 44'100;

// 0 and 1 are the AI modes (standard and large model), 2 the classic filter.
enum class EngineMode : std::uint8_t { AiStandard = 0, AiLarge = 1, Classic = 2 };

// A float kept as its 32-bit pattern.
class AtomicF32 {
 public:
  explicit AtomicF32(float value = 0.0f) : bits_(std::bit_cast<std::uint32_t>(value)) {}
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
  void store(float value) { bits_.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> bits_;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// One captured stereo frame, with where it lies in the capture and its stream generation.
struct CaptureFrame {
  float left = 0.0f;
  float right = 0.0f;
  std::uint64_t position = 0;
  std::uint32_t generation = 0;
};

// One separated frame: the sound and the model's voice estimate of it, at capture level.
struct SplitFrame {
  float mix_left = 0.0f;
  float mix_right = 0.0f;
  float vocals_left = 0.0f;
  float vocals_right = 0.0f;
  std::uint64_t position = 0;
  std::uint32_t generation = 0;

  friend bool operator==(const SplitFrame&, const SplitFrame&) = default;
};

// Ring capacities: 5 s and 95 s at the engine rate.
inline constexpr std::size_t kCaptureRingFrames = 220'500;
inline constexpr std::size_t kSeparatedRingFrames = 4'189'500;

// The rings between the engine's threads: lock-free, single producer, single consumer;
// a full ring drops the new entry, an empty one is dry.
using CaptureRing = SpscRing<CaptureFrame>;
using SeparatedRing = SpscRing<SplitFrame>;

struct EngineShared {
  // `vocals`, `music_level` and `master` are clamped to 0..1 (NaN counts as 0).
  EngineShared(EngineMode mode, float vocals, float music_level, float master);

  std::atomic<std::uint64_t> captured_frames{0};
  std::atomic<std::uint64_t> zero_run_frames{0};
  std::atomic<std::uint64_t> dropouts{0};
  std::atomic<std::uint64_t> unparked_onsets{0};
  std::atomic<std::uint64_t> frames_played{0};
  std::atomic<std::uint32_t> generation{0};
  AtomicF32 inference_ms{0.0f};
  AtomicF32 vocals;
  AtomicF32 music_level;
  std::atomic<std::int32_t> key{0};  // semitones, unclamped
  AtomicF32 tempo{1.0f};              // ratio, unclamped
  AtomicF32 effective_tempo{1.0f};
  AtomicF32 spotify_level{1.0f};
  AtomicF32 master;
  AtomicF32 output_level{0.0f};
  AtomicF32 loudness{0.0f};
  std::atomic<std::uint32_t> behind_frames{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> ready;
  std::atomic<bool> parked{false};

  // A copy of the first problem, if any.
  std::optional<ProblemKind> problem() const;

 private:
  friend void set_engine_problem(EngineShared& shared, ProblemKind kind);
  mutable std::mutex problem_mutex_;
  std::optional<ProblemKind> problem_;  // guarded by problem_mutex_
};

// Keeps `kind` if no problem is stored yet; sets `stop` either way. Any thread.
void set_engine_problem(EngineShared& shared, ProblemKind kind);

// 0..1, NaN as 0.
float clamp_level(float level);

// The wrapper of every engine thread: starts COM (through `start_com`), runs `body`, turns
// its error into the engine's problem, and turns anything thrown into Other "the sound
// engine panicked". The thread's reference to the shared state ends with the call.
void run_engine_thread(std::shared_ptr<EngineShared> shared, const std::function<Status()>& body,
                       const std::function<Status()>& start_com);

}  // namespace lvx::audio
