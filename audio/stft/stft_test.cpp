/*
 * Checks the real FFTs and the short-time transforms against a slow DFT computed in double from
 * its definition, then checks that forward followed by inverse returns the signal. Random input
 * comes from fixed seeds, so a failure repeats. The forward tests rebuild the expected frame on
 * their own and compare spectra; the inverse tests cover full round trips, the clearing of edge
 * bins, positions outside the frames and refused input. Most of them loop over both FFT kinds or
 * both settings, with SCOPED_TRACE naming the failing case.
 */
#include "audio/stft/stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

namespace lvx::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr RealFftKind kKinds[] = {RealFftKind::Kiss, RealFftKind::MixedRadix};

std::vector<float> random_samples(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Sums x[j] e^(-2 pi i b j / n) directly for bins 0 to n / 2. The roots repeat every n steps, so
// the exponent is reduced modulo n and looked up: for n = 8, b = 3, j = 5 the root is 15 % 8 = 7.
// This avoids the rounding of large angles.
std::vector<std::complex<double>> naive_real_dft(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> roots(n), out(n / 2 + 1);
  for (std::size_t k = 0; k < n; ++k) roots[k] = std::polar(1.0, -2 * kPi * static_cast<double>(k) / n);
  for (std::size_t b = 0; b <= n / 2; ++b) {
    for (std::size_t j = 0; j < n; ++j) out[b] += x[j] * roots[(b * j) % n];
  }
  return out;
}

TEST(RealFft, BothKindsMatchTheNaiveDftAndInvertToNTimesTheSignal) {
  for (RealFftKind kind : kKinds) {
    // Length 2 leaves a complex FFT of a single point, 6 and 30 bring in the factors 3 and 5, and
    // 2048 and 4096 are the sizes of the two settings.
    for (int n : {2, 4, 6, 30, 64, 2048, 4096}) {
      SCOPED_TRACE(std::string(real_fft_name(kind)) + " " + std::to_string(n));
      auto fft = RealFft::make(kind, n);
      ASSERT_TRUE(fft.ok());
      const auto x = random_samples(static_cast<std::size_t>(n), static_cast<unsigned>(n));
      std::vector<Complex32> bins(static_cast<std::size_t>(n / 2 + 1));
      (*fft)->forward(x.data(), bins.data());
      const auto want = naive_real_dft(std::vector<double>(x.begin(), x.end()));
      // The worst error is measured against the largest bin, not bin by bin: rounding error
      // follows the size of the whole spectrum, so a bin near zero would fail a relative test of
      // its own.
      double err = 0, peak = 0;
      for (std::size_t b = 0; b < want.size(); ++b) {
        err = std::max(err, std::abs(std::complex<double>(bins[b].re, bins[b].im) - want[b]));
        peak = std::max(peak, std::abs(want[b]));
      }
      EXPECT_LT(err / peak, 3e-6);
      std::vector<float> back(static_cast<std::size_t>(n));
      (*fft)->inverse(bins.data(), back.data());
      // The inverse is unnormalised, so the division by n belongs to the test.
      for (int i = 0; i < n; ++i) ASSERT_NEAR(back[i] / n, x[i], 1e-5) << i;
    }
  }
  // An odd length and a zero length, each tried on a different kind; make checks the length before
  // it looks at the kind.
  EXPECT_FALSE(RealFft::make(RealFftKind::Kiss, 7).ok());
  EXPECT_FALSE(RealFft::make(RealFftKind::MixedRadix, 0).ok());
}

// The frame the forward transform should have used, built by the reflection rule.
std::vector<double> reflected_frame(const std::vector<float>& x, const Stft& stft, int k) {
  const long long length = static_cast<long long>(x.size());
  std::vector<double> frame(static_cast<std::size_t>(stft.frame_length));
  for (int i = 0; i < stft.frame_length; ++i) {
    long long t = static_cast<long long>(k) * stft.hop - stft.frame_length / 2 + i;
    // One reflection at each end and no clamp, so the signal must be longer than half a frame, as
    // the 10,000 samples used below are; a shorter one could index outside x.
    if (t < 0) t = -t;
    if (t >= length) t = 2 * length - 2 - t;
    frame[i] = static_cast<double>(x[static_cast<std::size_t>(t)]) * stft.window[i] * stft.scale;
  }
  return frame;
}

TEST(Stft, ForwardMatchesADirectComputationAtBothEnds) {
  for (RealFftKind kind : kKinds) {
    for (bool large : {false, true}) {
      SCOPED_TRACE(std::string(real_fft_name(kind)) + (large ? " large" : " standard"));
      auto stft = large ? large_stft(kind) : standard_stft(kind);
      ASSERT_TRUE(stft.ok());
      const auto x = random_samples(10'000, 5);
      // One frame for each hop that starts inside the signal: 10,000 / 441 + 1 = 23 for standard,
      // 10,000 / 1,024 + 1 = 10 for large.
      const int frames = static_cast<int>(x.size()) / stft->hop + 1;
      auto spectrum = stft_forward(*stft, x, frames);
      ASSERT_TRUE(spectrum.ok());
      ASSERT_EQ(spectrum->size(), static_cast<std::size_t>(frames) * stft->bins());
      // Frames 0 and 1 both start before sample 0, the middle one needs no reflection, and the
      // last runs past the end: standard frame 22 is centred on 9,702 and reaches 10,725.
      for (int k : {0, 1, frames / 2, frames - 1}) {
        const auto want = naive_real_dft(reflected_frame(x, *stft, k));
        double err = 0, peak = 0;
        for (int b = 0; b < stft->bins(); ++b) {
          const Complex32 got = (*spectrum)[static_cast<std::size_t>(k) * stft->bins() + b];
          err = std::max(err, std::abs(std::complex<double>(got.re, got.im) - want[b]));
          peak = std::max(peak, std::abs(want[b]));
        }
        EXPECT_LT(err / peak, 3e-6) << "frame " << k;
      }
    }
  }
}

TEST(Stft, FrameZeroReflectsWithoutRepeatingTheFirstSample) {
  // A rectangular window shows the samples themselves: with x = 1, 2, 3, ... frame 0 is
  // x[N/2], ..., x[1], x[0], x[1], ...
  auto stft = stft_new(8, 2, std::vector<float>(8, 1.0f), 1.0f);
  ASSERT_TRUE(stft.ok());
  std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  auto spectrum = stft_forward(*stft, x, 1);
  ASSERT_TRUE(spectrum.ok());
  // Frame 0 starts at 0 - 8 / 2 = -4, so it reads x[4], x[3], x[2], x[1], x[0], x[1], x[2], x[3].
  // The value 1 appears once; a reflection that repeated the edge would show it twice.
  const std::vector<double> frame = {5, 4, 3, 2, 1, 2, 3, 4};
  const auto want = naive_real_dft(frame);
  for (int b = 0; b < 5; ++b) {
    EXPECT_NEAR((*spectrum)[b].re, want[b].real(), 1e-4);
    EXPECT_NEAR((*spectrum)[b].im, want[b].imag(), 1e-4);
  }
}

TEST(Stft, StandardRoundTripOfAConstantIsTheConstant) {
  auto stft = standard_stft();
  ASSERT_TRUE(stft.ok());
  // Different constants in the two channels would reveal a swap of left and right.
  StereoWindow window{std::vector<float>(kSeparatorWindowFrames, 0.37f), std::vector<float>(kSeparatorWindowFrames, -0.5f)};
  // 485,100 / 441 = 1,100 frames exactly. The last is centred on 484,659 and reaches 485,682, so
  // the final sample is still covered.
  auto spectra = stft_forward_stereo(*stft, window, 1100);
  ASSERT_TRUE(spectra.ok());
  auto back = stft_inverse_stereo(*stft, std::move(spectra->first), std::move(spectra->second));
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->left.size(), kSeparatorWindowFrames);
  for (std::size_t i = 0; i < kSeparatorWindowFrames; ++i) {
    ASSERT_NEAR(back->left[i], 0.37f, 2e-6) << i;
    ASSERT_NEAR(back->right[i], -0.5f, 2e-6) << i;
  }
}

TEST(Stft, RoundTripsGiveTheSignalBack) {
  for (RealFftKind kind : kKinds) {
    for (bool large : {false, true}) {
      SCOPED_TRACE(std::string(real_fft_name(kind)) + (large ? " large" : " standard"));
      auto stft = large ? large_stft(kind) : standard_stft(kind);
      ASSERT_TRUE(stft.ok());
      const auto x = random_samples(50'000, 9);
      // The last frame has to reach the final sample, 49,999, for the round trip to hold there:
      // standard frame 113 is centred on 49,833 and large frame 48 on 49,152, each with half a
      // frame beyond.
      const int frames = static_cast<int>(x.size()) / stft->hop + 1;
      auto spectrum = stft_forward(*stft, x, frames);
      ASSERT_TRUE(spectrum.ok());
      auto back = stft_inverse(*stft, *spectrum, x.size());
      ASSERT_TRUE(back.ok());
      for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR((*back)[i], x[i], 2e-5) << i;
    }
  }
}

TEST(Stft, InverseTreatsEdgeBinsAsRealAndTellsTheCaller) {
  auto stft = standard_stft();
  ASSERT_TRUE(stft.ok());
  const auto x = random_samples(8'000, 11);
  auto spectrum = stft_forward(*stft, x, 19);
  ASSERT_TRUE(spectrum.ok());
  // A copy, so that one inverse gets the spectrum as computed and the other gets it with false
  // imaginary parts in bins 0 and 1,024 of each frame's 1,025.
  Spectrum tampered = *spectrum;
  for (int k = 0; k < 19; ++k) {
    tampered[static_cast<std::size_t>(k) * 1025].im = 3.0f;
    tampered[static_cast<std::size_t>(k) * 1025 + 1024].im = -2.0f;
  }
  auto a = stft_inverse(*stft, *spectrum, x.size());
  auto b = stft_inverse(*stft, tampered, x.size());
  ASSERT_TRUE(a.ok() && b.ok());
  // Exact equality is right here: once the edge bins are cleared, both calls work on identical
  // numbers.
  EXPECT_EQ(*a, *b);
  // stft_inverse takes the spectrum by reference, so the clearing must be visible in the caller's
  // copy.
  for (int k = 0; k < 19; ++k) {
    EXPECT_EQ(tampered[static_cast<std::size_t>(k) * 1025].im, 0.0f);
    EXPECT_EQ(tampered[static_cast<std::size_t>(k) * 1025 + 1024].im, 0.0f);
  }
}

TEST(Stft, PositionsNoFrameReachesAreZeroAndBadSpectraAreRefused) {
  auto stft = standard_stft();
  ASSERT_TRUE(stft.ok());
  const std::vector<float> x(3'000, 1.0f);
  auto spectrum = stft_forward(*stft, x, 2);  // frames reach up to sample 441 + 1023
  ASSERT_TRUE(spectrum.ok());
  auto back = stft_inverse(*stft, *spectrum, 3'000);
  ASSERT_TRUE(back.ok());
  EXPECT_NEAR((*back)[100], 1.0f, 1e-5);
  // Frame 1 starts at 441 - 1,024 = -583 and ends at 1,464, so 1,465 is the first position without
  // any weight, and its value is set to exactly 0.
  for (std::size_t i = 441 + 1024; i < 3'000; ++i) ASSERT_EQ((*back)[i], 0.0f) << i;

  // Two frames and three bins over: 2,053 % 1,025 = 3, which is not a whole number of frames.
  Spectrum ragged(1025 * 2 + 3);
  EXPECT_FALSE(stft_inverse(*stft, ragged, 100).ok());
  EXPECT_FALSE(stft_forward(*stft, std::span<const float>(), 1).ok());
}

}  // namespace
}  // namespace lvx::audio
