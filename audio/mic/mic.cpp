/*
 * Carries a voice from a microphone to an output with two threads. The capture thread mixes
 * packets to mono and pushes them into the ring; the monitor thread pulls them through a
 * drift-correcting resampler and the voice chain into the render stream. MicShared holds the
 * levels, meters, stop flag and first problem that both threads and the owner of the Mic see. A
 * failure in either thread records a problem and sets stop, which ends the other one too.
 * start_mic builds the shared parts before launching the threads, and the destructor of Mic stops
 * and joins them.
 */
#include "audio/mic/mic.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "audio/devices/devices.h"
#include "audio/engine/audio_period.h"
#include "audio/io/engine.h"
#include "audio/io/priority.h"

namespace lvx::audio {

MicShared::MicShared(const MicSettings& s)
    : gain(s.gain), echo(s.echo), effect(s.effect), dry(s.dry) {}

// Returns a copy, so the caller holds no reference into the slot once the lock is released.
std::optional<ProblemKind> MicShared::problem() const {
  std::lock_guard lock(problem_mutex_);
  return problem_;
}

void MicShared::raise_capture_peak(float level) {
  if (!(level > 0.0f)) return;  // NaN and zero change nothing
  // Patterns of non-negative floats sort in the same order as their values (0.5 is 0x3F000000, 1.0
  // is 0x3F800000), so an integer comparison finds the maximum.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(level);
  std::uint32_t seen = capture_peak_bits.load();
  // A failed exchange reloads seen, so the loop ends as soon as another thread has stored an equal
  // or higher peak.
  while (bits > seen && !capture_peak_bits.compare_exchange_weak(seen, bits)) {
  }
}

// Reading and resetting are one exchange, so a peak raised in between can't be lost. Pattern 0 is
// 0.0f.
float MicShared::take_capture_peak() { return std::bit_cast<float>(capture_peak_bits.exchange(0)); }

void set_mic_problem(MicShared& shared, ProblemKind kind) {
  {
    std::lock_guard lock(shared.problem_mutex_);
    if (!shared.problem_) shared.problem_ = std::move(kind);
  }
  // Set after the problem is stored, so a thread that leaves its loop on stop can already find the
  // reason.
  shared.stop.store(true);
}

// The stores are separate, so a period that starts in between may mix old and new values; the next
// one picks up the rest.
void mic_set_levels(MicShared& shared, const MicSettings& s) {
  shared.gain.store(s.gain);
  shared.echo.store(s.echo);
  shared.effect.store(s.effect);
  shared.dry.store(s.dry);
}

MicStatus mic_status(const MicShared& shared) {
  MicStatus status;
  status.dropouts = shared.dropouts.load();
  status.peak = shared.output_peak.load();
  // Samples to milliseconds at 48,000 Hz: 480 samples are 10 ms.
  status.buffer_ms = static_cast<float>(shared.fill.load()) * 1000.0f / 48'000.0f;
  status.problem = shared.problem();
  return status;
}

VoiceChain::VoiceChain() : effects(48'000.0f), echo(48'000.0f, kEchoRoom) {}

// Runs one sample through the high-pass, gain, effect and echo, then limits it and updates the run
// counters that fill_monitor checks for feedback. The levels glide towards their targets sample by
// sample, so a changed setting makes no click.
StereoFrame voice_chain_process(VoiceChain& c, float x, float gain, float echo, std::uint32_t effect, bool dry) {
  // Closes about 63% of a step in 960 samples, or 20 ms.
  constexpr float kSmoothing = 0.0010411f;
  // With effect 0 and dry off, the direct voice fades out and just the echo is heard. Any other
  // effect keeps the direct path on.
  const float dry_target = effect != 0 || dry ? 1.0f : 0.0f;
  c.dry += (dry_target - c.dry) * kSmoothing;
  // NaN levels count as 0.
  c.gain += ((gain > 0.0f ? gain : 0.0f) - c.gain) * kSmoothing;
  c.echo_level += ((echo > 0.0f ? std::min(echo, 1.0f) : 0.0f) - c.echo_level) * kSmoothing;
  // Must come before the high-pass, whose recursive state would otherwise hold on to a NaN.
  if (!std::isfinite(x)) x = 0.0f;
  const float y = c.high_pass.process(x);
  const EffectSample e = apply_effect(c.effects, c.gain * y, static_cast<std::uint8_t>(effect));
  const StereoSample wet = reverb_stereo(c.echo, e.send);
  float out[2] = {wet.left * c.echo_level + e.left * c.dry, wet.right * c.echo_level + e.right * c.dry};
  for (float& v : out) {
    const float m = std::fabs(v);
    // Leaves levels up to 0.7 alone and bends higher ones towards 1 without a corner: 1.0 becomes
    // about 0.93.
    if (m > 0.7f) v = std::copysign(0.7f + 0.3f * std::tanh((m - 0.7f) / 0.3f), v);
    v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
  }
  if (std::fabs(out[0]) > 0.95f || std::fabs(out[1]) > 0.95f) {
    c.calm_run = 0;
    ++c.loud_run;
  } else {
    ++c.calm_run;
    // Up to kCalmSamples quiet samples in a row (30 ms) still count towards the loud run, so the
    // zero crossings of a howl don't break it. A longer calm resets it.
    if (c.calm_run > kCalmSamples) c.loud_run = 0; else ++c.loud_run;
  }
  return {out[0], out[1]};
}

namespace {

// One sample through the drift-controlled reader; false when the ring ran dry.
bool read_monitor_sample(MonitorResampler& r, MicRing& ring, float& out) {
  // If the ring runs dry, the history and position stay as they are and the next call carries on
  // from there.
  while (r.read_position >= 1.0) {
    auto sample = ring.pop();
    if (!sample) return false;
    r.history[0] = r.history[1];
    r.history[1] = r.history[2];
    r.history[2] = r.history[3];
    r.history[3] = *sample;
    r.read_position -= 1.0;
  }
  const auto t = static_cast<float>(r.read_position);
  const float x0 = r.history[0], x1 = r.history[1], x2 = r.history[2], x3 = r.history[3];
  // A cubic through four samples that runs from x1 at t = 0 to x2 at t = 1, with x0 and x3 shaping
  // the slopes.
  out = x1 + t * (0.5f * (x2 - x0) + t * (x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3 + t * (1.5f * (x1 - x2) + 0.5f * (x3 - x0))));
  r.read_position += r.rate;
  return true;
}

}  // namespace

void fill_monitor(MonitorState& s, MicRing& ring, MicShared& shared, float* frames, std::size_t count) {
  // Allocating or freeing within a monitor period is forbidden, and the allocation trap test
  // drives this function to check it. Buffers and state have to come from the caller.
  const AudioPeriodScope period;
  // Caps the delay at 30 ms by dropping the oldest samples: with 3,000 held, 1,560 are skipped.
  if (const std::size_t held = ring.available(); held > kMonitorTrimSamples) ring.skip(held - kMonitorTrimSamples);
  const std::size_t fill = ring.available();
  shared.fill.store(static_cast<std::uint32_t>(fill));
  // After the start or a dropout, plays silence until 10 ms are queued, so that playback doesn't
  // run dry again at once.
  if (s.priming && fill < kMonitorTargetFill) {
    std::fill(frames, frames + 2 * count, 0.0f);
    return;
  }
  s.priming = false;
  MonitorResampler& r = s.resampler;
  r.smoothed_fill += (static_cast<double>(fill) - r.smoothed_fill) * 0.02;
  // Reads slightly faster or slower than real time to hold the fill near its target as the two
  // device clocks drift. A smoothed fill of 600 against 480 gives 1.0025; the 0.3% limit keeps the
  // pitch change small.
  r.rate = 1.0 + std::clamp((r.smoothed_fill - r.target_fill) / r.target_fill * 0.01, -0.003, 0.003);
  const float gain = shared.gain.load();
  const float echo = shared.echo.load();
  std::uint32_t effect = shared.effect.load();
  // Checked before voice_chain_process narrows it to eight bits, where 257 would turn into 1.
  if (effect > 6) effect = 0;
  const bool dry = shared.dry.load();
  float peak = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    float x = 0.0f;
    if (!read_monitor_sample(r, ring, x)) {
      // Silence still goes through the chain, so the echo rings out. Setting priming here counts
      // one dropout for the period, however many samples are missing.
      x = 0.0f;
      if (!s.priming) {
        s.priming = true;
        shared.dropouts.fetch_add(1);
      }
    }
    const StereoFrame f = voice_chain_process(s.chain, x, gain, echo, effect, dry);
    frames[2 * i] = f.left;
    frames[2 * i + 1] = f.right;
    peak = std::max({peak, std::fabs(f.left), std::fabs(f.right)});
  }
  shared.output_peak.store(peak);
  // A second of nearly unbroken loud output is taken as feedback: this period is muted, and the
  // recorded problem stops both threads.
  if (s.chain.loud_run >= kFeedbackSamples) {
    std::fill(frames, frames + 2 * count, 0.0f);
    set_mic_problem(shared, ProblemKind::feedback());
  }
}

void capture_mic_packet(const float* samples, std::size_t frames, bool silent, MicRing& ring, MicShared& shared) {
  float peak = 0.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    // A silent packet still enters zeros, so the ring keeps pace with time; its samples aren't
    // read.
    const float mono = silent ? 0.0f : (samples[2 * i] + samples[2 * i + 1]) * 0.5f;
    if (std::fabs(mono) > peak) peak = std::fabs(mono);  // NaN never wins
    ring.push(mono);
  }
  shared.raise_capture_peak(peak);
}

namespace {

// Common frame of both threads: runs start_com, if there is one, on this thread, then the body,
// and turns an error into the shared problem. A body that ends because of stop returns success and
// records nothing.
void run_mic_thread(const std::shared_ptr<MicShared>& shared, const std::function<Status()>& start_com,
                    StopLog& stop_log, std::size_t index, const std::function<Status()>& body) {
  try {
    Status started = start_com ? start_com() : Status{};
    Status result = started.ok() ? stop_log.run_noted(index, body) : std::move(started);
    if (!result.ok()) set_mic_problem(*shared, problem_from_error(result.error()));
  } catch (...) {
    set_mic_problem(*shared, ProblemKind::other("the sound engine panicked"));
  }
  stop_log.log_once(shared->problem());
}

Status capture_body(SoundDevices& devices, const std::string& name, MicRing& ring, MicShared& shared) {
  auto device = find_mic(devices, name);
  if (!device.ok()) return std::move(device).error();
  raise_audio_priority();
  auto opened = devices.open_capture(device.value(), StreamFormat{kMicRateHz, 2});
  if (!opened.ok()) return error_with_cause("could not open the microphone", opened.error());
  auto& stream = *opened.value();
  std::vector<float> packet(2 * 48'000);
  if (Status s = stream.start(); !s.ok()) return s;
  while (true) {
    // Tested once per wait, so with no packets arriving, the join in the destructor may take up to
    // a second.
    if (shared.stop.load()) return stream.stop();
    if (!stream.wait(std::chrono::milliseconds(1000))) return problem_error(ProblemKind::mic_gone());
    // Drains every packet that is ready before waiting again.
    while (true) {
      auto size = stream.next_packet_frames();
      if (!size.ok()) return std::move(size).error();
      if (size.value() == 0) break;
      auto read = stream.read_packet(packet);
      if (!read.ok()) return std::move(read).error();
      if (read.value().frames == 0) break;  // nothing after all: wait again
      capture_mic_packet(packet.data(), read.value().frames, read.value().silent, ring, shared);
    }
  }
}

Status monitor_body(SoundDevices& devices, const std::string& name, const std::optional<std::string>& output,
                    MicRing& ring, MicShared& shared) {
  Result<SoundDevice> device = Error("no output");
  if (output) {
    device = open_output_device(devices, output);
  } else {
    auto mic = find_mic(devices, name);
    if (!mic.ok()) return std::move(mic).error();
    device = headset_output_for_mic(devices, mic.value());
  }
  if (!device.ok()) return std::move(device).error();
  auto state = std::make_unique<MonitorState>();
  raise_audio_priority();
  auto opened = devices.open_render(device.value(), StreamFormat{kMicRateHz, 2});
  if (!opened.ok()) return std::move(opened).error();
  auto& stream = *opened.value();
  const std::size_t buffer = stream.buffer_frames();
  const std::size_t period = stream.period_frames();
  std::vector<float> scratch(2 * buffer);
  if (Status s = stream.start(); !s.ok()) return s;
  while (true) {
    if (shared.stop.load()) return stream.stop();
    auto queued = stream.queued_frames();
    if (!queued.ok()) return std::move(queued).error();
    // Tops the queue up to one period to keep the delay short: with a period of 480 and 180
    // queued, 300 are wanted. The limit by free space also keeps n within scratch.
    const std::size_t wanted = period > queued.value() ? period - queued.value() : 0;
    const std::size_t free = buffer > queued.value() ? buffer - queued.value() : 0;
    const std::size_t n = std::min(wanted, free);
    if (n > 0) {
      fill_monitor(*state, ring, shared, scratch.data(), n);
      if (Status s = stream.write(std::span<const float>(scratch.data(), 2 * n)); !s.ok()) return s;
    }
    if (!stream.wait(std::chrono::milliseconds(1000))) return Error("the headphones stopped responding");
  }
}

}  // namespace

Mic::~Mic() {
  // Must precede the joins, or the loops wouldn't end. A thread that start_mic failed to launch
  // isn't joinable and is skipped.
  shared_->stop.store(true);
  if (capture_.joinable()) capture_.join();
  if (monitor_.joinable()) monitor_.join();
}

Result<std::unique_ptr<Mic>> start_mic(const MicEnv& env, const std::string& name, std::optional<std::string> output,
                                       const MicSettings& settings) {
  // Looked up here so that a missing microphone is reported to the caller directly; the threads
  // look it up again for themselves.
  if (auto device = find_mic(env.devices, name); !device.ok()) return std::move(device).error();
  std::unique_ptr<Mic> mic(new Mic());
  mic->shared_ = std::make_shared<MicShared>(settings);
  mic->ring_ = std::make_shared<MicRing>(kMicRingSamples);
  // The threads copy this pointer, not the devices, so env.devices must outlive the Mic. The
  // shared state, ring and stop log are kept alive by the shared_ptr copies in the closures.
  SoundDevices* devices = &env.devices;
  auto shared = mic->shared_;
  auto ring = mic->ring_;
  auto start_com = env.start_com;
  auto stop_log = std::make_shared<StopLog>("the microphone " + name + " stopped");
  try {
    mic->capture_ = std::thread([=] {
      run_mic_thread(shared, start_com, *stop_log, 0, [&] { return capture_body(*devices, name, *ring, *shared); });
    });
    mic->monitor_ = std::thread([=] {
      run_mic_thread(shared, start_com, *stop_log, 1,
                     [&] { return monitor_body(*devices, name, output, *ring, *shared); });
    });
  } catch (const std::system_error& e) {
    return Error(e.what()).with_context("could not start the microphone");  // the handle joins what runs
  }
  return mic;
}

}  // namespace lvx::audio
