/*
 * Turns the separated frames in the ring into finished output periods. render_loop waits for the
 * engine, builds the state and passes fill_output to the output stream as its filler. Each period
 * first settles the lag, the distance from the capture position to the oldest frame in the ring,
 * and from it the reading rate; then it pulls frames through mix_one, either directly or by way of
 * the key-and-tempo stage. RenderState carries what must last from one period to the next, while
 * settings and meters pass through the atomics of EngineShared.
 */
#include "audio/io/render.h"

#include <algorithm>
#include <cmath>

#include "audio/devices/devices.h"
#include "audio/engine/audio_period.h"
#include "audio/io/output.h"
#include "audio/io/priority.h"
#include "audio/io/sessions.h"

namespace lvx::audio {
namespace {

// The first `kValues` of the quad: the classic filter has no use for the voice estimates.
template <int kValues>
bool read_resampled_first(DriftResampler& d, SeparatedRing& ring, float out[4]) {
  // Each whole step of the position takes one ring entry: from 0.999 at rate 1.003 it reaches
  // 2.002, so the next call pops two and reads at 0.002. When the ring is dry the position stays
  // at 1 or more, and a later call goes on popping from there.
  while (d.read_position >= 1.0) {
    auto entry = ring.pop();
    if (!entry) return false;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 4; ++k) d.history[i][k] = d.history[i + 1][k];
    d.history[3][0] = entry->mix_left;
    d.history[3][1] = entry->mix_right;
    d.history[3][2] = entry->vocals_left;
    d.history[3][3] = entry->vocals_right;
    d.read_position -= 1.0;
  }
  const auto t = static_cast<float>(d.read_position);
  d.read_position += d.rate;
  for (int k = 0; k < kValues; ++k) {
    const float h0 = d.history[0][k], h1 = d.history[1][k], h2 = d.history[2][k], h3 = d.history[3][k];
    // A Catmull-Rom cubic between the two middle points: t = 0 gives h1 exactly and t = 1 would
    // give h2, so the curve stays continuous when the history shifts.
    out[k] = h1 + t * (0.5f * (h2 - h0) +
                       t * (h0 - 2.5f * h1 + 2.0f * h2 - 0.5f * h3 + t * (1.5f * (h1 - h2) + 0.5f * (h3 - h0))));
  }
  return true;
}


constexpr std::size_t kRoomFrames = 44'100;

// The finite test comes first because clamp would let a NaN through.
float clean(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

std::uint64_t lag_of(std::uint64_t captured, std::uint64_t position) {
  return captured > position ? captured - position : 0;
}

// One mixed frame from the ring through the resampler; a dry ring sets `dry`.
StereoFrame mix_one(RenderState& s, bool& dry) {
  float q[4] = {0, 0, 0, 0};
  const bool read = s.mode == EngineMode::Classic ? read_resampled_first<2>(s.drift, s.ring, q)
                                                  : read_resampled_first<4>(s.drift, s.ring, q);
  if (!read) {
    // The rest of this period still tries to read; the next one starts in refilling and stays
    // silent until the lag is back at the target.
    s.refilling = true;
    dry = true;
    q[0] = q[1] = q[2] = q[3] = 0.0f;
  }
  StereoFrame out;
  if (s.mode == EngineMode::Classic) {
    out = classic_filter(s.classic, {q[0] * s.gain, q[1] * s.gain}, s.vocals);
  } else {
    // Moves a small part of the way each frame, with a time constant of about 882 frames or 20 ms,
    // so a jump of the vocals setting becomes a short fade.
    s.smoothed_vocals += (std::clamp(s.vocals, 0.0f, 1.0f) - s.smoothed_vocals) * kVocalsSmoothing;
    const float keep = 1.0f - s.smoothed_vocals;
    out.left = std::clamp(q[0] * s.gain - q[2] * s.gain * keep, -1.0f, 1.0f);
    out.right = std::clamp(q[1] * s.gain - q[3] * s.gain * keep, -1.0f, 1.0f);
  }
  return {clean(out.left), clean(out.right)};
}

// Removes the oldest entries while `drop` holds for them, at most `most`, looking at them a
// block at a time; returns how many it removed.
template <class Drop>
std::uint64_t skip_leading(SeparatedRing& ring, Drop drop, std::uint64_t most = UINT64_MAX) {
  std::uint64_t removed = 0;
  SplitFrame block[64];
  while (removed < most) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(std::size(block), most - removed));
    const std::size_t seen = ring.peek(std::span<SplitFrame>(block, wanted));
    std::size_t n = 0;
    while (n < seen && drop(block[n])) ++n;
    ring.skip(n);
    removed += n;
    // Fewer than wanted means that a frame to keep was met or the ring ran out.
    if (n < wanted) break;
  }
  return removed;
}

}  // namespace

StereoFrame classic_filter(ClassicFilter& f, StereoFrame in, float vocals) {
  f.smoothed_vocals += (std::clamp(vocals, 0.0f, 1.0f) - f.smoothed_vocals) * kVocalsSmoothing;
  const float mid = (in.left + in.right) * 0.5f;
  const float low = f.low2.process(f.low1.process(mid));
  const float high = f.high2.process(f.high1.process(mid));
  // What neither the low nor the high pair lets through is taken as the voice. The same amount
  // leaves both channels, so their difference is kept unless a clamp acts.
  const float voice = mid - low - high;
  const float r = (1.0f - f.smoothed_vocals) * voice;
  return {std::clamp(in.left - r, -1.0f, 1.0f), std::clamp(in.right - r, -1.0f, 1.0f)};
}

RenderState::RenderState(EngineMode m, SeparatedRing& r, EngineShared& sh)
    : mode(m),
      ring(r),
      shared(sh),
      target_latency(m == EngineMode::Classic ? kClassicTargetLatencyFrames : kAiTargetLatencyFrames),
      last_generation(sh.generation.load()),
      sound_mark(sh.captured_frames.load()) {
  drift.previous_target = static_cast<double>(target_latency);
  drift.smoothed_lag = static_cast<double>(target_latency);
  key_tempo = key_tempo_create(2, 44'100.0f);
  // Reserved here so that the resizes in fill_output need no allocation for periods of up to
  // 44,100 frames.
  for (auto* list : {&in_left, &in_right, &out_left, &out_right}) list->reserve(kRoomFrames);
}

RenderState::~RenderState() { key_tempo_destroy(key_tempo); }

bool read_resampled(DriftResampler& d, SeparatedRing& ring, float out[4]) { return read_resampled_first<4>(d, ring, out); }

void fill_output(RenderState& s, float* frames, std::size_t count) {
  const AudioPeriodScope period;
  EngineShared& sh = s.shared;
  const std::uint64_t T = s.target_latency;
  const std::uint32_t g = sh.generation.load();
  const std::uint64_t c = sh.captured_frames.load();
  if (g == s.last_generation) {
    // `sound_mark` is the capture position at the last period that played. Classic mode reports
    // the problem once capture has run more than 2,205 + 132,300 frames past it, about three
    // seconds.
    if (c > s.sound_mark && c - s.sound_mark > T + kTooSlowMarginFrames) set_engine_problem(sh, ProblemKind::ai_too_slow());
  } else {
    s.last_generation = g;
    s.refilling = true;
    s.excess_lag = 0;
    s.stage_active = false;
    s.fractional_input = 0.0;
    key_tempo_reset(s.key_tempo);
    // Without this the wait before the new generation would count towards its too-slow limit.
    s.sound_mark = c;
  }

  // Lag of the oldest frame of the current generation; older generations are dropped.
  const std::uint32_t current = sh.generation.load();
  // The generation is read again, so one that began after `g` was taken already has its
  // predecessors' frames dropped here; its state reset follows in the next period.
  skip_leading(s.ring, [current](const SplitFrame& f) { return f.generation != current; });
  std::uint64_t lag = 0;
  SplitFrame oldest;
  if (s.ring.peek(std::span<SplitFrame>(&oldest, 1)) == 1) lag = lag_of(sh.captured_frames.load(), oldest.position);

  const std::int32_t latency = s.stage_active ? std::max(0, key_tempo_latency(s.key_tempo)) : 0;
  sh.behind_frames.store(static_cast<std::uint32_t>(
      std::min<std::uint64_t>(lag + static_cast<std::uint64_t>(latency), UINT32_MAX)));

  // An empty ring leaves the lag at 0 and so keeps the refill waiting. `sound_mark` is not moved
  // on this path, which lets a refill that never completes be reported.
  if (s.refilling && lag < T) {
    std::fill(frames, frames + 2 * count, 0.0f);
    sh.loudness.store(0.0f);
    return;
  }

  float tempo = sh.tempo.load();
  if (!std::isfinite(tempo)) tempo = 1.0f;
  // Slowed playback falls ever further behind, at 0.8 by a fifth of a second each second. Beyond
  // 88 seconds of lag it runs at full tempo.
  const float effective = lag > kFarBehindFrames ? 1.0f : tempo;
  sh.effective_tempo.store(effective);
  s.stage_tempo = std::clamp(static_cast<double>(effective), 0.8, 1.0);
  const std::int32_t key = sh.key.load();
  const std::int32_t k = std::clamp(key, -6, 6);
  if (k != s.last_key) {
    s.last_key = k;
    key_tempo_set_transpose(s.key_tempo, static_cast<float>(k), 8'000.0f / 44'100.0f);
  }
  // Setting key and tempo back to neutral leaves the stage on; only a new generation switches it
  // off.
  if (key != 0 || std::fabs(s.stage_tempo - 1.0) >= 0.0001) s.stage_active = true;

  // While a slowed tempo's surplus is kept, exact silence (between songs) is skipped.
  if (s.excess_lag > 0 && lag > T + kSlackFrames) {
    lag -= skip_leading(
        s.ring, [](const SplitFrame& f) { return f.mix_left == 0.0f && f.mix_right == 0.0f; }, lag - (T + kSlackFrames));
  }
  const std::uint64_t surplus = lag > T ? lag - T : 0;
  // Below full tempo the kept surplus follows the lag. At full tempo it only shrinks, and only by
  // more than the slack: from 20,000 a surplus of 15,000 lowers it, while 16,000 does not.
  if (effective < 1.0f || surplus + kSlackFrames < s.excess_lag) s.excess_lag = surplus;
  // Catch up in one step, keeping two periods ready: after a long stall this is millions
  // of frames, which one by one would stretch the period.
  if (const std::uint64_t limit = T + s.excess_lag + kSlackFrames; lag > limit) {
    // In classic mode with no surplus kept the limit is 6,615 frames, so a lag of 50,000 skips
    // 43,385 if the ring holds enough.
    const std::size_t available = s.ring.available();
    if (available > 2 * count) lag -= s.ring.skip(std::min<std::uint64_t>(lag - limit, available - 2 * count));
  }
  s.refilling = false;
  s.sound_mark = c;

  DriftResampler& d = s.drift;
  const double E = static_cast<double>(T + s.excess_lag);
  // Shifts the average along with the target, so that a changed target alone does not bend the
  // rate.
  d.smoothed_lag += E - d.previous_target;
  d.smoothed_lag += (static_cast<double>(lag) - d.smoothed_lag) * 0.02;
  d.previous_target = E;
  // A lag above target reads faster and so shrinks. An average 10% over gives 1.001; from 30% on
  // the change is held at 0.3%.
  d.rate = 1.0 + std::clamp((d.smoothed_lag - E) / E * 0.01, -0.003, 0.003);

  // Dividing by the park level undoes the parking in the captured sound. Until the player is
  // parked the gain is 0 and the mix is silent.
  s.gain = sh.parked.load() ? sh.spotify_level.load() / kParkLevel : 0.0f;
  s.vocals = sh.vocals.load();
  const float music = sh.music_level.load();

  // The mix goes straight into the key-and-tempo engine's input lists, and its output
  // straight to the buffer, cleaned, metered and at the music level.
  bool dry = false;
  float peak = 0.0f;
  auto put = [&](std::size_t i, float left, float right) {
    const float l = clean(left), r = clean(right);
    // The peak is taken before the music level, so turning the music down does not lower the
    // loudness meter.
    peak = std::max({peak, std::fabs(l), std::fabs(r)});
    frames[2 * i] = l * music;
    frames[2 * i + 1] = r * music;
  };
  if (s.stage_active) {
    // The fraction is carried over so the tempo holds on average: 441 frames at 0.8 want 352.8, so
    // 352 go in and 0.8 stays; the next period wants 353.6 and takes 353.
    const double wanted = static_cast<double>(count) * s.stage_tempo + s.fractional_input;
    const double whole = std::floor(wanted);
    const std::size_t inputs = whole > 0.0 ? static_cast<std::size_t>(whole) : 0;
    s.fractional_input = wanted - whole;
    s.in_left.resize(inputs);
    s.in_right.resize(inputs);
    s.out_left.resize(count);
    s.out_right.resize(count);
    for (std::size_t i = 0; i < inputs; ++i) {
      const StereoFrame f = mix_one(s, dry);
      s.in_left[i] = f.left;
      s.in_right[i] = f.right;
    }
    const float* in[2] = {s.in_left.data(), s.in_right.data()};
    float* out[2] = {s.out_left.data(), s.out_right.data()};
    key_tempo_process(s.key_tempo, in, static_cast<std::int32_t>(inputs), out, static_cast<std::int32_t>(count));
    for (std::size_t i = 0; i < count; ++i) put(i, s.out_left[i], s.out_right[i]);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const StereoFrame f = mix_one(s, dry);
      put(i, f.left, f.right);
    }
  }
  // Counts once per period, however many of its frames were dry.
  if (dry) sh.dropouts.fetch_add(1);
  sh.output_level.store(music * peak);
  // The held peak halves every six seconds and loudness is measured against it: a peak of 0.1
  // under a hold of 0.4 gives 0.25. The floor keeps the divisor above zero.
  s.loudness_hold *= std::exp2(-static_cast<float>(count) / 44'100.0f / 6.0f);
  s.loudness_hold = std::max({s.loudness_hold, peak, kLoudnessFloor});
  sh.loudness.store(peak < kLoudnessFloor ? 0.0f : peak / s.loudness_hold);
  sh.frames_played.fetch_add(count);
}

Status render_loop(EngineMode mode, std::optional<std::string> output, SeparatedRing& ring, EngineShared& shared,
                   SoundDevices& devices, Clock& clock) {
  if (!wait_until_ready(shared, clock)) return {};
  // Made only after the wait, because the constructor takes the current capture position as its
  // sound mark; time spent loading is then not counted as too slow.
  auto state = std::make_unique<RenderState>(mode, ring, shared);
  if (!state->valid()) return problem_error(ProblemKind::other("no memory for the key and tempo"));
  auto device = open_output_device(devices, output);
  if (!device.ok()) return std::move(device).error();
  raise_audio_priority();
  RenderState& s = *state;
  // The filler borrows the state, which outlives it because this call returns only when the stream
  // has ended.
  return run_output_stream(devices, device.value(), shared.stop,
                           [&s](float* frames, std::size_t count) { fill_output(s, frames, count); });
}

}  // namespace lvx::audio
