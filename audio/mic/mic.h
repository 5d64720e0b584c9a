#pragma once
// A microphone: a capture thread records it at 48,000 Hz into a small ring of mono
// samples, and a monitor thread plays the voice, cleaned of rumble and shaped by the
// singer's effect and echo, into an output (the configured one, else the headset's own
// headphones, else the default output). The monitor watches its own output for feedback.
//
// Threads: the two microphone threads, and the party host's threads for status, levels,
// the capture peak and the handle's release. The ring and the atomics of MicShared are
// the only meeting points; the problem slot is the one lock, held for a store or a copy.
// Neither loop allocates or locks: every buffer is made before its stream starts.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/api/sound_services.h"
#include "audio/effects/voice_effects.h"
#include "audio/engine/engine_shared.h"
#include "audio/io/render.h"
#include "audio/reverb/reverb.h"
#include "common/clock.h"
#include "common/spsc_ring.h"
#include "platform/sound_devices.h"

namespace lvx::audio {

inline constexpr int kMicRateHz = 48'000;
inline constexpr std::size_t kMicRingSamples = 9'600;
inline constexpr std::size_t kMonitorTrimSamples = 1'440;
inline constexpr std::size_t kMonitorTargetFill = 480;
inline constexpr std::uint32_t kFeedbackSamples = 48'000;
inline constexpr std::uint32_t kCalmSamples = 1'440;

using MicRing = SpscRing<float>;

struct MicShared {
  explicit MicShared(const MicSettings& settings);
  std::atomic<std::uint64_t> dropouts{0};
  AtomicF32 gain;
  AtomicF32 echo;
  std::atomic<std::uint32_t> effect;
  AtomicF32 output_peak{0.0f};
  std::atomic<std::uint32_t> capture_peak_bits{0};  // a non-negative float's pattern
  std::atomic<std::uint32_t> fill{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> dry;

  std::optional<ProblemKind> problem() const;
  // Raises the capture peak to `level` (an atomic maximum on the patterns).
  void raise_capture_peak(float level);
  float take_capture_peak();

 private:
  friend void set_mic_problem(MicShared& shared, ProblemKind kind);
  mutable std::mutex problem_mutex_;
  std::optional<ProblemKind> problem_;  // guarded by problem_mutex_
};

// Keeps the first problem; sets `stop` either way.
void set_mic_problem(MicShared& shared, ProblemKind kind);
// The four levels, each one store.
void mic_set_levels(MicShared& shared, const MicSettings& settings);
MicStatus mic_status(const MicShared& shared);

struct MonitorResampler {
  float history[4] = {0, 0, 0, 0};
  double target_fill = 480.0;
  double smoothed_fill = 480.0;
  double rate = 1.0;
  double read_position = 0.0;
};

struct VoiceChain {
  VoiceChain();
  VoiceEffects effects;
  Reverb echo;
  Biquad high_pass{0.99078673f, -1.98157346f, 0.99078673f, -1.98148847f, 0.98165822f};
  float gain = 0.0f, echo_level = 0.0f, dry = 0.0f;
  std::uint32_t loud_run = 0;
  std::uint32_t calm_run = 0;
};

struct MonitorState {
  VoiceChain chain;
  MonitorResampler resampler;
  bool priming = true;
};

StereoFrame voice_chain_process(VoiceChain& chain, float x, float gain, float echo, std::uint32_t effect, bool dry);
// One monitor period of `count` interleaved stereo frames.
void fill_monitor(MonitorState& state, MicRing& ring, MicShared& shared, float* frames, std::size_t count);
// Enters one packet of interleaved stereo frames as mono samples.
void capture_mic_packet(const float* samples, std::size_t frames, bool silent, MicRing& ring, MicShared& shared);

struct MicEnv {
  SoundDevices& devices;
  std::function<Status()> start_com;
};

class Mic final : public MicHandle {
 public:
  ~Mic() override;  // stop_mic
  MicStatus status() const override { return mic_status(*shared_); }
  void set_levels(const MicSettings& settings) override { mic_set_levels(*shared_, settings); }
  float take_capture_peak() override { return shared_->take_capture_peak(); }
  MicShared& shared() { return *shared_; }

 private:
  friend Result<std::unique_ptr<Mic>> start_mic(const MicEnv& env, const std::string& name,
                                                std::optional<std::string> output, const MicSettings& settings);
  Mic() = default;
  std::shared_ptr<MicShared> shared_;
  std::shared_ptr<MicRing> ring_;
  std::thread capture_, monitor_;
};

// MicGone when no microphone has exactly that name; then no thread starts.
Result<std::unique_ptr<Mic>> start_mic(const MicEnv& env, const std::string& name, std::optional<std::string> output,
                                       const MicSettings& settings);

}  // namespace lvx::audio
