// The spectral transforms of one full separator window (485,100 samples, one channel),
// forward and inverse, with each real-FFT candidate: KissFFT, our mixed-radix FFT, and
// FFTW as a yardstick only (its licence keeps it out of the product).

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>

#include "audio/stft/stft.h"

namespace lvx::audio {
namespace {

// An FFTW plan is tied to the arrays it was planned on, so this adapter owns one real and one
// complex buffer and copies each call's data through them. Those copies count in its measured
// time, and two threads must not share an instance.
class FftwRealFft final : public RealFft {
 public:
  // Members are initialised in declaration order, so the buffers must stay declared before the
  // plans that use them. FFTW_MEASURE overwrites both arrays while planning, so it has to happen
  // before samples are copied in.
  explicit FftwRealFft(int length)
      : RealFft(length),
        time_(fftwf_alloc_real(static_cast<std::size_t>(length))),
        bins_(fftwf_alloc_complex(static_cast<std::size_t>(length / 2 + 1))),
        forward_(fftwf_plan_dft_r2c_1d(length, time_, bins_, FFTW_MEASURE)),
        inverse_(fftwf_plan_dft_c2r_1d(length, bins_, time_, FFTW_MEASURE)) {}
  ~FftwRealFft() override {
    fftwf_destroy_plan(forward_);
    fftwf_destroy_plan(inverse_);
    fftwf_free(time_);
    fftwf_free(bins_);
  }
  FftwRealFft(const FftwRealFft&) = delete;
  FftwRealFft& operator=(const FftwRealFft&) = delete;

  void forward(const float* samples, Complex32* bins) override {
    std::copy_n(samples, length(), time_);
    fftwf_execute(forward_);
    // The upper bins of a real signal mirror the lower ones, so length / 2 + 1 are enough: a
    // length of 8 fills bins 0 to 4.
    for (int b = 0; b <= length() / 2; ++b) bins[b] = {bins_[b][0], bins_[b][1]};
  }
  // FFTW does not scale its inverse: forward followed by inverse returns the samples multiplied by
  // length.
  void inverse(const Complex32* bins, float* samples) override {
    for (int b = 0; b <= length() / 2; ++b) {
      bins_[b][0] = bins[b].re;
      bins_[b][1] = bins[b].im;
    }
    fftwf_execute(inverse_);  // c2r destroys its input, hence the copy
    std::copy_n(time_, length(), samples);
  }

 private:
  float* time_;
  fftwf_complex* bins_;
  fftwf_plan forward_, inverse_;
};

// The values arrive as the first benchmark argument, so their order must match the label text in
// candidates().
enum Candidate { kKiss, kMixedRadix, kFftw };

Stft make_stft(Candidate candidate, bool large) {
  if (candidate == kFftw) {
    // Only the real FFT is swapped, at the same frame length; the rest of the transform stays as
    // the default build made it.
    Stft base = large ? std::move(large_stft().value()) : std::move(standard_stft().value());
    base.fft = std::make_unique<FftwRealFft>(base.frame_length);
    return base;
  }
  const RealFftKind kind = candidate == kKiss ? RealFftKind::Kiss : RealFftKind::MixedRadix;
  return large ? std::move(large_stft(kind).value()) : std::move(standard_stft(kind).value());
}

std::vector<float> window_samples(std::size_t n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

void BM_Forward(benchmark::State& state) {
  const bool large = state.range(1) != 0;
  Stft stft = make_stft(static_cast<Candidate>(state.range(0)), large);
  const auto x = window_samples(large ? 486'400 : kSeparatorWindowFrames);
  const int frames = large ? 476 : 1'100;
  for (auto _ : state) {
    auto spectrum = stft_forward(stft, x, frames);
    benchmark::DoNotOptimize(spectrum);
  }
}

void BM_Inverse(benchmark::State& state) {
  const bool large = state.range(1) != 0;
  Stft stft = make_stft(static_cast<Candidate>(state.range(0)), large);
  const auto x = window_samples(large ? 486'400 : kSeparatorWindowFrames);
  const Spectrum spectrum = stft_forward(stft, x, large ? 476 : 1'100).value();
  for (auto _ : state) {
    // The copy sits inside the timed loop, so the inverse times include it for each candidate.
    Spectrum copy = spectrum;
    auto samples = stft_inverse(stft, copy, kSeparatorWindowFrames);
    benchmark::DoNotOptimize(samples);
  }
}

// Two sizes times three FFTs make six cases per benchmark. The order in Args is what range(0) and
// range(1) read.
void candidates(benchmark::internal::Benchmark* b) {
  b->ArgNames({"fft(0=kiss,1=mixed-radix,2=fftw)", "large"});
  for (int large : {0, 1}) {
    for (int c : {kKiss, kMixedRadix, kFftw}) b->Args({c, large});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Forward)->Apply(candidates);
BENCHMARK(BM_Inverse)->Apply(candidates);

}  // namespace
}  // namespace lvx::audio

BENCHMARK_MAIN();
