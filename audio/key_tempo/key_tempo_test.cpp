/*
 * Checks the key and tempo engine from the outside, through audio passed to key_tempo_process, and
 * from the inside, through the engine's own fields and its spectral functions. The helpers build
 * sine or noise input, feed it in periods while carrying the fractional input count, and measure
 * the pitch that comes out. The KeyTempo tests compare that audio with the input, with a second
 * engine or with an expected frequency. The SpectralStep tests skip the audio path: they write
 * band inputs by hand, call the spectral functions directly and read the peaks, the band map or
 * the band outputs. Every test makes its own engines, so no state passes from one test to another.
 */
#include "audio/key_tempo/key_tempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/key_tempo/key_tempo_engine.h"

namespace lvx::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kRate = 44'100.0f;
// Frequencies are given to the engine as a fraction of the sample rate: 8 kHz at 44.1 kHz is about
// 0.1814 cycles per sample.
constexpr float kTonalityLimit = 8'000.0f / 44'100.0f;

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer slows the signal processing a lot, so the sine test runs 4 keys instead of 13
// when this is set.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Releases an engine through key_tempo_destroy, the counterpart of key_tempo_create. A unique_ptr
// does not call its deleter for null, so a failed creation needs no special case.
struct EngineDeleter {
  void operator()(KeyTempoEngine* e) const { key_tempo_destroy(e); }
};
using EnginePtr = std::unique_ptr<KeyTempoEngine, EngineDeleter>;

EnginePtr make_engine() { return EnginePtr(key_tempo_create(2, kRate)); }

// Runs stereo input through the engine in periods of `period` output frames at `tempo`,
// carrying the fractional input as the render loop does. Returns the left and right output.
struct Output {
  std::vector<float> left, right;
  // Input frames asked for so far, including those supplied as zeros after the real input ran out.
  std::size_t consumed = 0;
};
Output run_engine(KeyTempoEngine* e, const std::vector<float>& in_left, const std::vector<float>& in_right,
               int output_frames, int period = 441, double tempo = 1.0) {
  Output run;
  double fraction = 0;
  // Holds 2 * period + 2 samples, which covers the input of one period for tempos up to 2.
  std::vector<float> zeros(static_cast<std::size_t>(period * 2 + 2), 0.0f);
  std::vector<float> out_l(period), out_r(period);
  for (int done = 0; done < output_frames; done += period) {
    // The fraction carried over keeps the average input rate exact. At tempo 0.8 a period of 441
    // wants 352.8 frames: the first call takes 352 and carries 0.8, the second wants 353.6, takes
    // 353 and carries 0.6.
    const double wanted = period * tempo + fraction;
    int n_in = static_cast<int>(std::floor(wanted));
    fraction = wanted - n_in;
    const float* ins[2];
    // A period that the remaining input cannot fill completely is fed from zeros instead, so a
    // shorter remainder is dropped. Since consumed still advances past the end, every later period
    // reads zeros too.
    if (run.consumed + static_cast<std::size_t>(n_in) <= in_left.size()) {
      ins[0] = in_left.data() + run.consumed;
      ins[1] = in_right.data() + run.consumed;
    } else {
      ins[0] = ins[1] = zeros.data();
    }
    run.consumed += static_cast<std::size_t>(n_in);
    float* outs[2] = {out_l.data(), out_r.data()};
    key_tempo_process(e, ins, n_in, outs, period);
    run.left.insert(run.left.end(), out_l.begin(), out_l.end());
    run.right.insert(run.right.end(), out_r.begin(), out_r.end());
  }
  return run;
}

std::vector<float> sine(double hz, double amplitude, int frames, double phase = 0) {
  std::vector<float> v(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / kRate + phase));
  return v;
}

std::vector<float> noise(int frames, unsigned seed, float amplitude = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> v(static_cast<std::size_t>(frames));
  for (auto& x : v) x = d(rng);
  return v;
}

// The frequency of the strongest tone near `guess_hz`: the maximum of a Hann-windowed
// DFT, searched on a grid and refined by golden section.
double measure_hz(const float* x, int n, double guess_hz) {
  std::vector<double> windowed(static_cast<std::size_t>(n));
  // The Hann window suppresses leakage from the cut ends of the excerpt, which would otherwise
  // pull the maximum away from the true frequency.
  for (int i = 0; i < n; ++i) windowed[i] = (0.5 - 0.5 * std::cos(2 * kPi * i / n)) * x[i];
  auto magnitude = [&](double hz) {
    // The phasor w is advanced by one multiplication per sample, so cos and sin are evaluated once
    // per frequency and not once per sample.
    std::complex<double> sum = 0, w = 1, step = std::polar(1.0, -2 * kPi * hz / kRate);
    for (int i = 0; i < n; ++i) {
      sum += windowed[i] * w;
      w *= step;
    }
    return std::abs(sum);
  };
  double best = guess_hz, best_mag = -1;
  // The range of 4 percent is about 70 cents either way, less than a semitone, so a tone in the
  // wrong key cannot be found at its own pitch. The step of 0.5 Hz is finer than the 1.35 Hz bin
  // spacing of a 32,768-sample excerpt, so the main lobe is not stepped over.
  for (double hz = guess_hz * 0.96; hz <= guess_hz * 1.04; hz += 0.5) {
    const double m = magnitude(hz);
    if (m > best_mag) best_mag = m, best = hz;
  }
  double lo = best - 0.5, hi = best + 0.5;
  const double g = 0.6180339887498949;
  // Each pass keeps 0.618 of the bracket, so 30 passes shrink 1 Hz to less than a millionth of a
  // hertz. This relies on a single maximum within the bracket, which the wider main lobe gives.
  for (int i = 0; i < 30; ++i) {
    const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    if (magnitude(a) > magnitude(b)) hi = b; else lo = a;
  }
  return (lo + hi) / 2;
}

double cents(double hz, double reference_hz) { return 1200.0 * std::log2(hz / reference_hz); }

TEST(KeyTempo, SizesFollowTheRate) {
  auto e = make_engine();
  ASSERT_NE(e, nullptr);
  // The sizes scale with the rate: 5292 frames are 0.12 s at 44.1 kHz and the interval of 1323 is
  // a quarter of that. The FFT size 6144 = 2^11 * 3 is larger than the block, and there are half
  // as many bands.
  EXPECT_EQ(key_tempo_latency(e.get()), 5292);
  EXPECT_EQ(e->block, 5292);
  EXPECT_EQ(e->interval, 1323);
  EXPECT_EQ(e->frames.fft_size(), 6144);
  EXPECT_EQ(e->bands, 3072);
  EXPECT_EQ(key_tempo_create(0, kRate), nullptr);
  EXPECT_EQ(key_tempo_create(2, std::nanf("")), nullptr);
  key_tempo_destroy(nullptr);
}

TEST(KeyTempo, SetTransposeStoresMultiplierAndLimit) {
  auto e = make_engine();
  key_tempo_set_transpose(e.get(), 12.0f, 0.25f);
  EXPECT_FLOAT_EQ(e->frequency_multiplier, 2.0f);
  // The stored limit is the given one divided by the square root of the multiplier: an octave up
  // turns 0.25 into about 0.1768.
  EXPECT_NEAR(e->tonality_limit, 0.25 / std::sqrt(2.0), 1e-6);
  key_tempo_set_transpose(e.get(), 12.0f, 0.0f);
  // A limit of zero or NaN is stored as 1.0. Band frequencies stay below 0.5 cycles per sample, so
  // no band lies above such a limit.
  EXPECT_EQ(e->tonality_limit, 1.0f);
  key_tempo_set_transpose(e.get(), 3.0f, std::nanf(""));
  EXPECT_EQ(e->tonality_limit, 1.0f);
}

TEST(KeyTempo, NeutralSettingsGiveTheInputBackOneBlockLate) {
  auto e = make_engine();
  const int frames = 44'100;
  const auto left = noise(frames, 1), right = noise(frames, 2);
  // Periods of varying size, as a real device asks for.
  Output run;
  std::size_t at = 0;
  const int periods[] = {441, 480, 1024, 7, 2000};
  // The stop condition leaves at least 2048 unread frames, so even the longest period, 2000, reads
  // inside the input.
  for (int p = 0; at + 2048 < static_cast<std::size_t>(frames); ++p) {
    const int n = periods[p % 5];
    const float* ins[2] = {left.data() + at, right.data() + at};
    std::vector<float> ol(n), orr(n);
    float* outs[2] = {ol.data(), orr.data()};
    key_tempo_process(e.get(), ins, n, outs, n);
    run.left.insert(run.left.end(), ol.begin(), ol.end());
    run.right.insert(run.right.end(), orr.begin(), orr.end());
    at += static_cast<std::size_t>(n);
  }
  double signal = 0, error = 0;
  // Output frame i belongs to input frame i - 5292. The sum starts after two blocks to leave out
  // the start-up; 90 dB then means an error energy of at most one billionth of the signal's.
  for (std::size_t i = 2 * 5292; i < run.left.size(); ++i) {
    signal += left[i - 5292] * left[i - 5292] + right[i - 5292] * right[i - 5292];
    const double dl = run.left[i] - left[i - 5292], dr = run.right[i] - right[i - 5292];
    error += dl * dl + dr * dr;
  }
  const double snr_db = 10 * std::log10(signal / error);
  EXPECT_GE(snr_db, 90.0);
}

TEST(KeyTempo, ShiftsSineTonesByWholeSemitones) {
  const std::vector<int> keys = kSanitized ? std::vector<int>{-6, -1, 0, 5} : std::vector<int>{-6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6};
  const double tone_hz = 440.0;
  const int frames = 3 * 44'100, measured = 32'768;
  // The channels differ in level and phase, so each is measured on its own.
  const auto left = sine(tone_hz, 0.4, frames), right = sine(tone_hz, 0.3, frames, 0.7);
  for (int key : keys) {
    SCOPED_TRACE(key);
    auto e = make_engine();
    key_tempo_set_transpose(e.get(), static_cast<float>(key), kTonalityLimit);
    Output run = run_engine(e.get(), left, right, frames - 441);
    const double expected_hz = tone_hz * std::pow(2.0, key / 12.0);
    // Only the last 32,768 frames are measured, about 0.74 s, long after the start-up.
    const float* tail = run.left.data() + run.left.size() - measured;
    // The phase-locked resynthesis leaves up to about 5 cents at some keys (measured).
    EXPECT_NEAR(cents(measure_hz(tail, measured, expected_hz), expected_hz), 0.0, 6.0);
    const float* tail_r = run.right.data() + run.right.size() - measured;
    EXPECT_NEAR(cents(measure_hz(tail_r, measured, expected_hz), expected_hz), 0.0, 6.0);
  }
}

TEST(KeyTempo, SlowerTempoKeepsThePitchAndConsumesLessInput) {
  const double tone_hz = 330.0;
  const int out_frames = 2 * 44'100, measured = 32'768;
  const auto left = sine(tone_hz, 0.4, out_frames), right = sine(tone_hz, 0.4, out_frames);
  for (double tempo : {0.8, 0.9, 1.0}) {
    SCOPED_TRACE(tempo);
    auto e = make_engine();
    Output run = run_engine(e.get(), left, right, out_frames, 441, tempo);
    // 200 periods at tempo 0.8 want 70,560 frames in total; the fraction still being carried at
    // the end accounts for the tolerance of one frame.
    EXPECT_NEAR(static_cast<double>(run.consumed), tempo * out_frames, 1.0);
    const float* tail = run.left.data() + run.left.size() - measured;
    EXPECT_NEAR(cents(measure_hz(tail, measured, tone_hz), tone_hz), 0.0, 3.0);
    // A steady tone stays at a steady level.
    double peak = 0;
    for (int i = 0; i < measured; ++i) peak = std::max(peak, static_cast<double>(std::abs(tail[i])));
    EXPECT_NEAR(peak, 0.4, 0.06);
  }
}

TEST(KeyTempo, LongSilenceIsBypassedAndClearsTheBandStatesOnce) {
  auto e = make_engine();
  key_tempo_set_transpose(e.get(), 3.0f, kTonalityLimit);
  const auto loud = noise(20'000, 4);
  run_engine(e.get(), loud, loud, 19'845);
  // Band 100 must hold something now, or the check for zero after the silence would prove nothing.
  ASSERT_NE(norm(e->band(0, 100).output), 0.0f);

  // Quiet enough to count as silence: energy below 1e-15 per block.
  std::vector<float> quiet(441);
  // Non-zero on purpose: the bypass copies these samples through, so the memcmp below can tell it
  // from output that is merely zero. One call carries 441 * 2 * 1e-20, about 9e-18, of energy.
  for (int i = 0; i < 441; ++i) quiet[i] = (i % 2 ? 1e-10f : -1e-10f);
  std::vector<float> ol(441), orr(441);
  const float* ins[2] = {quiet.data(), quiet.data()};
  float* outs[2] = {ol.data(), orr.data()};
  int processed = 0;
  while (e->silence_frames < 2 * 5292) {
    key_tempo_process(e.get(), ins, 441, outs, 441);
    processed += 441;
  }
  EXPECT_EQ(processed, 10'584);  // 24 blocks of 441
  // An unchanged ring position after the next call shows that the bypass leaves the overlap frames
  // alone.
  const std::uint64_t ring_position = e->frames.position();
  key_tempo_process(e.get(), ins, 441, outs, 441);
  EXPECT_EQ(std::memcmp(ol.data(), quiet.data(), sizeof(float) * 441), 0);
  EXPECT_EQ(norm(e->band(0, 100).output), 0.0f);
  EXPECT_EQ(e->frames.position(), ring_position);

  // During the bypass a short input repeats to fill a longer output.
  const float three[3] = {1e-9f, 2e-9f, 3e-9f};
  const float* ins3[2] = {three, three};
  float five_l[5], five_r[5];
  float* outs5[2] = {five_l, five_r};
  key_tempo_process(e.get(), ins3, 3, outs5, 5);
  const float expected[5] = {1e-9f, 2e-9f, 3e-9f, 1e-9f, 2e-9f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(five_l[i], expected[i]);

  // Sound again: back to processing, one block late.
  key_tempo_process(e.get(), ins, 0, outs, 0);
  const auto again = noise(441, 5);
  const float* ins_again[2] = {again.data(), again.data()};
  key_tempo_process(e.get(), ins_again, 441, outs, 441);
  EXPECT_EQ(e->silence_frames, 0);
  EXPECT_TRUE(e->fresh_silence);
}

TEST(KeyTempo, NonFiniteSamplesEnterAsSilence) {
  auto poisoned = make_engine(), clean = make_engine();
  key_tempo_set_transpose(poisoned.get(), -2.0f, kTonalityLimit);
  key_tempo_set_transpose(clean.get(), -2.0f, kTonalityLimit);
  auto left = noise(30'000, 6), right = noise(30'000, 7);
  auto left_bad = left, right_bad = right;
  // Both inputs are equal except at frames 5000 to 5002, where one channel of the bad input holds
  // NaN or an infinity and the reference holds zero. Exact equality of the outputs therefore shows
  // that such samples count as 0.0 before they reach any arithmetic.
  for (int i = 5'000; i < 5'100; ++i) left[i] = right[i] = 0.0f;
  left_bad[5'000] = std::nanf("");
  right_bad[5'001] = INFINITY;
  left_bad[5'002] = -INFINITY;
  for (int i = 5'003; i < 5'100; ++i) left_bad[i] = right_bad[i] = 0.0f;
  right_bad[5'000] = left_bad[5'001] = right_bad[5'002] = 0.0f;
  Output a = run_engine(poisoned.get(), left_bad, right_bad, 29'106);
  Output b = run_engine(clean.get(), left, right, 29'106);
  ASSERT_EQ(a.left.size(), b.left.size());
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    ASSERT_TRUE(std::isfinite(a.left[i]) && std::isfinite(a.right[i])) << i;
    ASSERT_EQ(a.left[i], b.left[i]) << i;
    ASSERT_EQ(a.right[i], b.right[i]) << i;
  }
}

TEST(KeyTempo, PositionsNearTheThirtyTwoBitLimitsKeepWorking) {
  const auto left = noise(30'000, 8), right = noise(30'000, 9);
  auto fresh = make_engine();
  key_tempo_set_transpose(fresh.get(), 4.0f, kTonalityLimit);
  Output want = run_engine(fresh.get(), left, right, 29'106, 441, 0.9);
  // About 13 and 27 hours into a run, where 32-bit positions would wrap.
  for (std::uint64_t start : {std::uint64_t{0x7fffffff} - 3000, std::uint64_t{0xffffffff} - 5000}) {
    SCOPED_TRACE(start);
    auto late = make_engine();
    key_tempo_set_transpose(late.get(), 4.0f, kTonalityLimit);
    key_tempo_set_positions_for_test(late.get(), start, start + 17);
    Output got = run_engine(late.get(), left, right, 29'106, 441, 0.9);
    ASSERT_EQ(got.left, want.left);
    ASSERT_EQ(got.right, want.right);
    EXPECT_GT(late->history_position, start + 20'000);
  }
}

TEST(KeyTempo, ResetForgetsTheSoundButKeepsTheSettings) {
  auto e = make_engine(), fresh = make_engine();
  key_tempo_set_transpose(e.get(), 2.0f, kTonalityLimit);
  key_tempo_set_transpose(fresh.get(), 2.0f, kTonalityLimit);
  const auto first = noise(20'000, 10), second = noise(20'000, 11);
  // Fills the history with noise, so that the zeros checked after the reset are the reset's work.
  run_engine(e.get(), first, first, 19'845);
  key_tempo_reset(e.get());
  EXPECT_FLOAT_EQ(e->frequency_multiplier, fresh->frequency_multiplier);
  EXPECT_EQ(e->frames.valid_until(), -1);
  EXPECT_EQ(e->previous_input_offset, -1);
  for (float h : e->history) ASSERT_EQ(h, 0.0f);
  // Afterwards it behaves as a new engine would, up to its random draws and ring place.
  Output a = run_engine(e.get(), second, second, 19'845);
  Output b = run_engine(fresh.get(), second, second, 19'845);
  double diff = 0;
  for (std::size_t i = 0; i < a.left.size(); ++i) diff = std::max(diff, static_cast<double>(std::abs(a.left[i] - b.left[i])));
  EXPECT_LT(diff, 1e-4);
}

// The spectral step on hand-made spectra.
TEST(SpectralStep, MapsPeaksBelowAndAboveTheTonalityLimit) {
  auto e = make_engine();
  // Seven semitones up multiply by about 1.4983, and the limit 0.18141 is stored as about 0.1482.
  // The first peak, near 0.05, lies below it and the second, near 0.3, above it.
  const float mu = static_cast<float>(std::pow(2.0, 7.0 / 12.0));
  key_tempo_set_transpose(e.get(), 7.0f, 0.18141f);
  EXPECT_NEAR(e->frequency_multiplier, mu, 1e-6);
  const int n = 6144;
  // Two isolated peaks: band 306.7 (frequency 0.05) and 1842.7 (0.3).
  for (auto& s : e->band_states) s.input = {0, 0};
  // Writes to channel 0 only. Two equal neighbours put a peak halfway between them, at 306.5 for
  // bands 306 and 307.
  auto put = [&](int b, float v) { e->band(0, b).input = {v, 0}; };
  put(306, 1.0f);
  put(307, 1.0f);
  put(1843, 1.0f);
  put(1842, 1.0f);
  pick_peaks(*e, 6144.0f / 1323.0f);
  ASSERT_EQ(e->peak_count, 2u);
  const double f0 = (e->peaks[0].input_bin + 0.5) / n, f1 = (e->peaks[1].input_bin + 0.5) / n;
  EXPECT_NEAR(e->peaks[0].input_bin, 306.5, 1e-3);
  // Below the limit the frequency is multiplied: bin 306.5 has frequency 307 / 6144 and moves to
  // bin 459.48.
  EXPECT_NEAR((e->peaks[0].output_bin + 0.5) / n, mu * f0, 1e-6);
  const double limit = e->tonality_limit;
  // Above the limit the shift is a constant (mu - 1) * limit, so bin 1842.5 moves to about
  // 2296.24. Both rules give mu * limit at the limit itself, so the map has no jump there.
  EXPECT_NEAR((e->peaks[1].output_bin + 0.5) / n, f1 + (mu - 1) * limit, 1e-6);
  build_band_map(*e);
  // Each peak's output band reads from the peak's input band.
  const int out0 = static_cast<int>(std::ceil(e->peaks[0].output_bin));
  // Around a peak the map runs with slope one: output band 460 lies 0.52 above the output peak and
  // so reads about 0.52 above the input peak.
  EXPECT_NEAR(e->band_map[out0].input_bin - (out0 - e->peaks[0].output_bin), e->peaks[0].input_bin, 0.05);
  // The map must not run backwards; the slack of 1e-3 allows for float rounding.
  for (int b = 1; b < e->bands; ++b) ASSERT_GE(e->band_map[b].input_bin, e->band_map[b - 1].input_bin - 1e-3);
}

TEST(SpectralStep, SilentSpectrumGivesZerosAndDrawsOnlyAboveStretchTwo) {
  auto e = make_engine();
  key_tempo_set_transpose(e.get(), 1.0f, kTonalityLimit);
  // A copy of the generator's whole state, so comparing it later reveals even a single draw.
  const std::mt19937 before = e->random;
  spectral_step(*e, true, 2.0f);
  for (const auto& s : e->band_states) ASSERT_EQ(norm(s.output), 0.0f);
  EXPECT_TRUE(e->random == before);
  spectral_step(*e, true, 3.0f);
  for (const auto& s : e->band_states) ASSERT_TRUE(std::isfinite(s.output.re) && s.output.re == 0.0f);
  EXPECT_FALSE(e->random == before);
}

TEST(SpectralStep, IdentityOnTheFirstFrameGivesTheInput) {
  auto e = make_engine();
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  // Unrelated random values in every band and channel make swapped bands, swapped channels or a
  // changed phase show up as a mismatch.
  for (auto& s : e->band_states) s.input = {d(rng), d(rng)};
  spectral_step(*e, true, 1.0f);
  for (int c = 0; c < 2; ++c) {
    for (int b = 0; b < e->bands; ++b) {
      const auto in = e->band(c, b).input, out = e->band(c, b).output;
      ASSERT_NEAR(out.re, in.re, 1e-4) << c << " " << b;
      ASSERT_NEAR(out.im, in.im, 1e-4) << c << " " << b;
    }
  }
}

}  // namespace
}  // namespace lvx::audio
