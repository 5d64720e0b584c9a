// The key-and-tempo engine beside Rubber Band (both engines, real-time mode) and
// SoundTouch, on the same stereo input with the same settings, in 10 ms periods as the
// render loop asks for them. Printed side by side: real-time factor on one core, the
// worst period, latency, pitch error on a sine, and transparency at neutral settings.
//
// Usage: key_tempo_bench [seconds=30] [semitones=3] [tempo=0.9]

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/key_tempo/key_tempo.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44'100;
constexpr int kPeriod = 441;  // 10 ms

// One stretcher as the render loop drives it: n_out frames out per call from the input
// stream it pulls from.
class Stretcher {
 public:
  // Engines are deleted through unique_ptr<Stretcher>, so the destructor must be virtual for the
  // derived one to run.
  virtual ~Stretcher() = default;
  virtual const char* name() const = 0;
  // The engine's own figure in frames, printed beside the delay that align() measures.
  virtual long reported_latency() const = 0;
  // Produces `n_out` frames into out_l/out_r, pulling input from `pull(n)` as needed.
  virtual void period(float* out_l, float* out_r, int n_out, const std::function<const float* const*(int)>& pull) = 0;
};

// Takes a fixed share of input each period and gets a full period back from one call, where the
// other two loop until enough output is ready.
class Ours final : public Stretcher {
 public:
  Ours(double semitones, double tempo) : tempo_(tempo), e_(lvx::audio::key_tempo_create(2, 44'100.0f)) {
    // The last argument is 8,000 Hz as a fraction of the sample rate, about 0.181. No tempo is set
    // here; it comes only from the frame counts given in period().
    lvx::audio::key_tempo_set_transpose(e_, static_cast<float>(semitones), 8'000.0f / 44'100.0f);
  }
  ~Ours() override { lvx::audio::key_tempo_destroy(e_); }
  const char* name() const override { return "ours"; }
  long reported_latency() const override { return lvx::audio::key_tempo_latency(e_); }
  void period(float* out_l, float* out_r, int n_out, const std::function<const float* const*(int)>& pull) override {
    // The fraction lost to rounding is carried over, so the tempo holds in the long run. At tempo
    // 0.9 a period wants 396.9 frames: the first takes 396 and carries 0.9, the next wants 397.8
    // and takes 397. At tempo 1 it takes exactly 441.
    const double wanted = n_out * tempo_ + fraction_;
    const int n_in = static_cast<int>(std::floor(wanted));
    fraction_ = wanted - n_in;
    const float* const* in = pull(n_in);
    float* outs[2] = {out_l, out_r};
    lvx::audio::key_tempo_process(e_, in, n_in, outs, n_out);
  }

 private:
  double tempo_, fraction_ = 0;
  lvx::audio::KeyTempoEngine* e_;
};

class Rubber final : public Stretcher {
 public:
  // Rubber Band wants a time ratio, output length over input length, so the tempo is inverted: 0.9
  // becomes about 1.111. Pitch is a frequency ratio: 3 semitones give 2^(3/12), about 1.189.
  Rubber(bool finer, double semitones, double tempo)
      : finer_(finer),
        rb_(kRate, 2,
            RubberBand::RubberBandStretcher::OptionProcessRealTime |
                (finer ? RubberBand::RubberBandStretcher::OptionEngineFiner
                       : RubberBand::RubberBandStretcher::OptionEngineFaster),
            1.0 / tempo, std::pow(2.0, semitones / 12.0)) {
    // Must be no less than the upper clamp in period(), which in turn must fit the blocks of
    // drive().
    rb_.setMaxProcessSize(8192);
  }
  const char* name() const override { return finer_ ? "rubberband R3 (finer)" : "rubberband R2 (faster)"; }
  long reported_latency() const override { return static_cast<long>(rb_.getStartDelay()); }
  void period(float* out_l, float* out_r, int n_out, const std::function<const float* const*(int)>& pull) override {
    while (rb_.available() < n_out) {
      // At least one frame goes in even when the engine asks for none, so the loop keeps moving;
      // at most 8,192, the size both the engine and pull() are prepared for.
      const int n = static_cast<int>(std::clamp<std::size_t>(rb_.getSamplesRequired(), 1, 8192));
      // The false says more input will follow, so the engine does not flush its tail.
      rb_.process(pull(n), static_cast<std::size_t>(n), false);
    }
    float* outs[2] = {out_l, out_r};
    rb_.retrieve(outs, static_cast<std::size_t>(n_out));
  }

 private:
  bool finer_;
  RubberBand::RubberBandStretcher rb_;
};

class Touch final : public Stretcher {
 public:
  Touch(double semitones, double tempo) {
    st_.setSampleRate(kRate);
    st_.setChannels(2);
    // Tempo is a speed ratio here, so it is passed as it is, not inverted as for Rubber Band.
    st_.setTempo(tempo);
    st_.setPitchSemiTones(semitones);
    interleaved_.resize(2 * 8192);
  }
  const char* name() const override { return "soundtouch"; }
  long reported_latency() const override { return const_cast<soundtouch::SoundTouch&>(st_).getSetting(SETTING_INITIAL_LATENCY); }
  void period(float* out_l, float* out_r, int n_out, const std::function<const float* const*(int)>& pull) override {
    // Input goes in whole periods until one period of output is ready, so the first call may pull
    // many blocks and a later one none. SoundTouch counts a left and right pair as one sample.
    while (static_cast<int>(st_.numSamples()) < n_out) {
      const int n = kPeriod;
      const float* const* in = pull(n);
      for (int i = 0; i < n; ++i) {
        interleaved_[2 * i] = in[0][i];
        interleaved_[2 * i + 1] = in[1][i];
      }
      st_.putSamples(interleaved_.data(), static_cast<unsigned>(n));
    }
    // putSamples has copied the input by now, so the same buffer can take the output.
    st_.receiveSamples(interleaved_.data(), static_cast<unsigned>(n_out));
    for (int i = 0; i < n_out; ++i) {
      out_l[i] = interleaved_[2 * i];
      out_r[i] = interleaved_[2 * i + 1];
    }
  }

 private:
  soundtouch::SoundTouch st_;
  std::vector<float> interleaved_;
};

using Factory = std::function<std::unique_ptr<Stretcher>(double semitones, double tempo)>;

// What one drive() run gives: the sound itself, CPU time for the whole run, and wall time for its
// slowest period.
struct Output {
  std::vector<float> left, right;
  double cpu_seconds = 0;
  double worst_period_ms = 0;
  long input_ahead = 0;  // input taken in but not yet given out (at tempo 1)
};

// Counts only the calling thread's CPU time, so waiting for the processor is left out, and so is
// any work done on other threads.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Runs `seconds` of output; input beyond the given signal is silence.
Output drive(Stretcher& s, const std::vector<float>& in_l, const std::vector<float>& in_r, double seconds) {
  Output out;
  std::size_t at = 0;
  std::vector<float> zeros(8192, 0.0f), block_l(8192), block_r(8192);
  const float* ptrs[2];
  // Hands out the next n frames, at most 8,192. The same blocks are refilled each time, so the
  // pointers hold good only until the next pull.
  auto pull = [&](int n) -> const float* const* {
    for (int i = 0; i < n; ++i) {
      block_l[i] = at + i < in_l.size() ? in_l[at + i] : 0.0f;
      block_r[i] = at + i < in_r.size() ? in_r[at + i] : 0.0f;
    }
    // Moves on past the end of the signal too, so input_ahead also counts the silence taken in.
    at += static_cast<std::size_t>(n);
    ptrs[0] = block_l.data();
    ptrs[1] = block_r.data();
    return ptrs;
  };
  // For 30 s this is 3,000 periods; a part of a period at the end is dropped.
  const int periods = static_cast<int>(seconds * kRate / kPeriod);
  std::vector<float> ol(kPeriod), orr(kPeriod);
  const double cpu_start = thread_cpu_seconds();
  for (int p = 0; p < periods; ++p) {
    const auto t0 = std::chrono::steady_clock::now();
    s.period(ol.data(), orr.data(), kPeriod, pull);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Includes the first period, where an engine may have to fill itself up. Over 10 ms means the
    // period took longer to make than to play.
    out.worst_period_ms = std::max(out.worst_period_ms, ms);
    out.left.insert(out.left.end(), ol.begin(), ol.end());
    out.right.insert(out.right.end(), orr.begin(), orr.end());
  }
  // Covers input copying and output appending as well as the engine, a cost that every engine
  // bears alike.
  out.cpu_seconds = thread_cpu_seconds() - cpu_start;
  out.input_ahead = static_cast<long>(at) - static_cast<long>(out.left.size());
  return out;
}

// The seed changes only the noise, so left and right carry the same voices but differ slightly.
// Each voice peaks below 0.04 * 2.45, about 0.1, so four stay under 0.4 before noise.
std::vector<float> music(int frames, unsigned seed) {
  // A few harmonic voices with vibrato over soft noise: something like a song.
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> v(static_cast<std::size_t>(frames));
  const double roots[] = {110.0, 164.8, 220.0, 329.6};
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double x = 0;
    for (double f : roots) {
      const double vib = 1.0 + 0.003 * std::sin(2 * kPi * 5.5 * t);
      for (int h = 1; h <= 6; ++h) x += 0.04 / h * std::sin(2 * kPi * f * h * vib * t + h);
    }
    v[i] = static_cast<float>(x) + noise(rng);
  }
  return v;
}

// Finds the strongest frequency near the guess by correlating with a turning phasor: first a
// coarse scan, then a golden-section search around its best step. The answer stays within about 5%
// of the guess, so a larger error shows up as at most some 89 cents.
double measure_hz(const float* x, int n, double guess_hz) {
  std::vector<double> w(static_cast<std::size_t>(n));
  // A Hann window fades both ends, so the cut edges of the tone do not smear its peak.
  for (int i = 0; i < n; ++i) w[i] = (0.5 - 0.5 * std::cos(2 * kPi * i / n)) * x[i];
  auto magnitude = [&](double hz) {
    std::complex<double> sum = 0, rot = 1, step = std::polar(1.0, -2 * kPi * hz / kRate);
    for (int i = 0; i < n; ++i) {
      sum += w[i] * rot;
      rot *= step;
    }
    return std::abs(sum);
  };
  double best = guess_hz, best_mag = -1;
  // Over 32,768 frames the windowed peak is about 5 Hz wide, so steps of 0.5 Hz cannot jump over
  // it.
  for (double hz = guess_hz * 0.95; hz <= guess_hz * 1.05; hz += 0.5) {
    const double m = magnitude(hz);
    if (m > best_mag) best_mag = m, best = hz;
  }
  double lo = best - 0.5, hi = best + 0.5;
  // Each round keeps 0.618 of the bracket, so 40 rounds shrink 1 Hz to a few billionths. This
  // relies on a single peak inside the bracket.
  for (int i = 0; i < 40; ++i) {
    const double a = hi - 0.618034 * (hi - lo), b = lo + 0.618034 * (hi - lo);
    if (magnitude(a) > magnitude(b)) hi = b; else lo = a;
  }
  return (lo + hi) / 2;
}

// The delay that best lines the output up with the input, and the signal-to-noise ratio
// of the output against the input so delayed.
std::pair<long, double> align(const std::vector<float>& in, const std::vector<float>& out, long max_delay) {
  long best = 0;
  double best_corr = -1e300;
  const std::size_t span = std::min<std::size_t>(in.size(), 4 * kRate);
  for (long d = 0; d <= max_delay; ++d) {
    double c = 0;
    // Compares from 2 s to 4 s, past the engine's start-up, and uses every third frame to save
    // time, as this runs once for each delay.
    for (std::size_t i = 2 * kRate; i < span && i + d < out.size(); i += 3) c += in[i] * out[i + d];
    if (c > best_corr) best_corr = c, best = d;
  }
  double signal = 0, error = 0;
  // The error is taken at every frame from 1 s on, so it covers more sound than the search did.
  for (std::size_t i = kRate; i + best < out.size() && i < in.size(); ++i) {
    signal += in[i] * in[i];
    const double e = out[i + best] - in[i];
    error += e * e;
  }
  // An error energy of 1% of the signal gives 20 dB. The floor avoids dividing by zero when the
  // output is an exact copy.
  return {best, 10 * std::log10(signal / std::max(error, 1e-30))};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  const double semitones = argc > 2 ? std::atof(argv[2]) : 3.0;
  const double tempo = argc > 3 ? std::atof(argv[3]) : 0.9;

  const std::vector<std::pair<const char*, Factory>> engines = {
      {"ours", [](double k, double t) { return std::make_unique<Ours>(k, t); }},
      {"rb2", [](double k, double t) { return std::make_unique<Rubber>(false, k, t); }},
      {"rb3", [](double k, double t) { return std::make_unique<Rubber>(true, k, t); }},
      {"st", [](double k, double t) { return std::make_unique<Touch>(k, t); }},
  };

  // Output time times tempo is the input needed, plus one second for what engines take ahead: 30 s
  // at 0.9 gives 1,190,700 + 44,100 frames.
  const int frames = static_cast<int>(seconds * kRate * tempo) + kRate;
  const auto song_l = music(frames, 1), song_r = music(frames, 2);
  // Four seconds of tone outlast the 3 s run below, which leaves a second for input taken ahead.
  std::vector<float> tone_l(static_cast<std::size_t>(4 * kRate)), tone_r(tone_l.size());
  for (std::size_t i = 0; i < tone_l.size(); ++i) {
    tone_l[i] = static_cast<float>(0.4 * std::sin(2 * kPi * 440.0 * i / kRate));
    tone_r[i] = tone_l[i];
  }

  std::printf("key %+.0f semitones, tempo %.2f, %.0f s of stereo at 44,100 Hz in 10 ms periods\n\n", semitones, tempo,
              seconds);
  std::printf("%-24s %10s %12s %10s %10s %12s %12s\n", "engine", "RT factor", "worst period", "latency", "measured",
              "pitch error", "neutral SNR");
  std::printf("%-24s %10s %12s %10s %10s %12s %12s\n", "", "(1 core)", "(ms)", "(frames)", "(frames)", "(cents)", "(dB)");
  for (const auto& [key, make] : engines) {
    // Each of the three runs gets a fresh engine, so no sound or settings carry over from the one
    // before.
    auto busy = make(semitones, tempo);
    Output run = drive(*busy, song_l, song_r, seconds);
    // Seconds of sound made per CPU second: 30 s made in 0.5 s is 60, and higher is better.
    const double rt_factor = seconds / std::max(run.cpu_seconds, 1e-9);

    // Tempo stays at 1, so the pitch error comes from the key change alone.
    auto pitched = make(semitones, 1.0);
    Output tone = drive(*pitched, tone_l, tone_r, 3.0);
    const double expected_hz = 440.0 * std::pow(2.0, semitones / 12.0);
    const int n = 32'768;
    // Only the last 0.74 s is measured, well after the start-up. With 3 semitones the tone should
    // be near 523.25 Hz; 523.55 Hz would be about 1 cent sharp.
    const double hz = measure_hz(tone.left.data() + tone.left.size() - n, n, expected_hz);
    const double cents = 1200.0 * std::log2(hz / expected_hz);

    auto neutral = make(0.0, 1.0);
    Output plain = drive(*neutral, song_l, song_r, 6.0);
    // Searches delays up to 20,000 frames, about 0.45 s, on the left channel only. A later engine
    // would be lined up wrongly and score a low ratio.
    const auto [delay, snr] = align(song_l, plain.left, 20'000);

    // The sound is late by what the engine holds back in its output plus what it took in
    // ahead of what it gave out.
    std::printf("%-24s %10.1f %12.3f %10ld %10ld %12.2f %12.1f\n", busy->name(), rt_factor, run.worst_period_ms,
                neutral->reported_latency(), delay + plain.input_ahead, cents, snr);
  }
  return 0;
}
