/*
 * Checks the transform layers from the bottom up: the complex FFT and its stage plan, the size
 * rule and the Bessel series, the half-bin transform, and last the windowed frames with their
 * output ring. The transforms are compared with direct sums in double precision or with their own
 * round trip. Random inputs come from fixed seeds, so a failure repeats with the same data.
 */
#include "audio/key_tempo/frame_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace lvx::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<Complex32> random_signal(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<Complex32> v(static_cast<std::size_t>(n));
  for (auto& c : v) c = {d(rng), d(rng)};
  return v;
}

// Largest error relative to the largest value of the exact transform.
double relative_error(const std::vector<Complex32>& got, const std::vector<std::complex<double>>& want) {
  // The tiny starting scale avoids 0 / 0 when the exact transform is all zero.
  double err = 0, scale = 1e-30;
  for (std::size_t i = 0; i < want.size(); ++i) {
    err = std::max(err, std::abs(std::complex<double>(got[i].re, got[i].im) - want[i]));
    scale = std::max(scale, std::abs(want[i]));
  }
  return err / scale;
}

// Direct sum in double precision, without normalisation; sign is -1 for the forward and +1 for the
// inverse direction. Taking k * j modulo n reads each root from one table, so no error builds up
// from repeated multiplication.
std::vector<std::complex<double>> naive_dft(const std::vector<Complex32>& x, double sign) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n), roots(n);
  for (std::size_t k = 0; k < n; ++k) roots[k] = std::polar(1.0, sign * 2 * kPi * static_cast<double>(k) / n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += std::complex<double>(x[j].re, x[j].im) * roots[(k * j) % n];
    out[k] = sum;
  }
  return out;
}

TEST(MixedRadixFft, MatchesTheNaiveDftForManySizes) {
  std::vector<int> sizes;
  for (int n = 1; n <= 64; ++n) sizes.push_back(n);
  // Beyond powers of two these include the prime 97, 243 = 3^5, 210 = 2 * 3 * 5 * 7 and 1001 = 7 *
  // 11 * 13, so factors other than 2, 3 and 4 are exercised too.
  for (int n : {96, 97, 100, 128, 210, 243, 256, 512, 1000, 1001, 1024, 3072}) sizes.push_back(n);
  for (int n : sizes) {
    SCOPED_TRACE(n);
    const auto x = random_signal(n, static_cast<unsigned>(n));
    MixedRadixFft fft(n);
    std::vector<Complex32> out(static_cast<std::size_t>(n));
    fft.forward(x.data(), out.data());
    EXPECT_LT(relative_error(out, naive_dft(x, -1)), 2e-6);
    fft.inverse(x.data(), out.data());
    EXPECT_LT(relative_error(out, naive_dft(x, +1)), 2e-6);
  }
}

TEST(MixedRadixFft, PlansLargeBlocksDepthFirstAndGivesTheRoundTrip) {
  // 2^15 complex values: the top block is above 8,192 values, so its sub-blocks are
  // planned one by one; the round trip must still be exact to single precision.
  const int n = 32768;
  const auto x = random_signal(n, 7);
  MixedRadixFft fft(n);
  std::vector<Complex32> spectrum(n), back(n);
  fft.forward(x.data(), spectrum.data());
  fft.inverse(spectrum.data(), back.data());
  double err = 0;
  for (int i = 0; i < n; ++i) {
    // Neither direction normalises, so the round trip returns n times the input and is divided by
    // n here.
    err = std::max(err, static_cast<double>(std::abs(back[i].re / n - x[i].re) + std::abs(back[i].im / n - x[i].im)));
  }
  EXPECT_LT(err, 1e-5);
}

TEST(MixedRadixFft, PlansTheEngineSizeAsOneRadix3AndFiveRadix4Stages) {
  MixedRadixFft fft(3072);
  const auto& stages = fft.stages();
  ASSERT_EQ(stages.size(), 6u);
  EXPECT_EQ(stages[0].kind, FftStage::Kind::Radix3);
  EXPECT_EQ(stages[0].inner, 1);
  EXPECT_EQ(stages[0].repeats, 1024);
  // Each stage's inner size is the product of the radices before it: 3, then 3 * 4 = 12, up to
  // 768, and 768 * 4 = 3,072 completes the transform.
  const int inner[] = {3, 12, 48, 192, 768};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(stages[i + 1].kind, FftStage::Kind::Radix4);
    EXPECT_EQ(stages[i + 1].inner, inner[i]);
  }
}

TEST(FrameFftSize, FollowsTheSizeRule) {
  // The cases touch both ends of the rule: 90 goes 45, 23 and is raised to 24, giving 2 * 2 * 24 =
  // 96, while 100 goes 50, 25, which is past 24 and so becomes 32, giving 128.
  const std::pair<int, int> cases[] = {{1, 2}, {62, 64}, {64, 64}, {5292, 6144}, {100, 128}, {90, 96}};
  for (auto [block, size] : cases) EXPECT_EQ(frame_fft_size(block), size) << block;
}

TEST(BesselI0, MatchesKnownValues) {
  EXPECT_NEAR(bessel_i0(0.0), 1.0, 1e-12);
  // The tolerances leave room for the series being cut off: at x = 1 the first term dropped is
  // about 7e-6.
  EXPECT_NEAR(bessel_i0(1.0), 1.2660658777520082, 1e-4);
  EXPECT_NEAR(bessel_i0(5.0), 27.239871823604442, 1e-3);
}

TEST(HalfBinFft, MatchesTheHalfBinSumAndInvertsToNTimesTheSignal) {
  // Size 2 has a single band that is its own mirror and uses only the scalar loops; the larger
  // sizes bring in the paired loops as well.
  for (int n : {2, 4, 16, 24, 6144}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (auto& v : x) v = d(rng);
    HalfBinFft fft;
    fft.set_size(n);
    std::vector<Complex32> bands(static_cast<std::size_t>(n / 2));
    fft.forward(x.data(), bands.data());
    std::vector<std::complex<double>> want(static_cast<std::size_t>(n / 2)), roots(static_cast<std::size_t>(2 * n));
    for (int m = 0; m < 2 * n; ++m) roots[m] = std::polar(1.0, -kPi * m / n);
    for (int b = 0; b < n / 2; ++b) {
      // Half-bin angles are odd multiples of pi / n and repeat after 2n steps, which is why the
      // root table has 2n entries.
      for (int j = 0; j < n; ++j) want[b] += static_cast<double>(x[j]) * roots[((2 * b + 1) * j) % (2 * n)];
    }
    EXPECT_LT(relative_error(bands, want), 5e-6);
    std::vector<float> back(static_cast<std::size_t>(n));
    fft.inverse(bands.data(), back.data());
    for (int j = 0; j < n; ++j) ASSERT_NEAR(back[j] / n, x[j], 2e-5) << j;
  }
}

TEST(FrameTransform, WindowSquaresOfEveryResidueSumToOne) {
  FrameTransform frames;
  frames.resize(2, 5292, 1323);
  EXPECT_EQ(frames.fft_size(), 6144);
  EXPECT_EQ(frames.bands(), 3072);
  EXPECT_EQ(frames.rotation(), 2646);
  const auto& w = frames.window();
  for (int i = 0; i < 1323; ++i) {
    double sum = 0;
    // Adds the squares of the four window values that overlap at this offset, 1,323 apart.
    for (int k = i; k < 5292; k += 1323) sum += static_cast<double>(w[k]) * w[k];
    ASSERT_NEAR(sum, 1.0, 1e-6) << i;
  }
  for (int i = 5292; i < 6144; ++i) ASSERT_EQ(w[i], 0.0f);
}

TEST(FrameTransform, AnalysisThenSynthesisReturnsTheInputOneBlockLate) {
  const int block = 5292, interval = 1323, total = 30000;
  FrameTransform frames;
  frames.resize(1, block, interval);
  std::vector<float> signal(total);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (auto& v : signal) v = d(rng);
  std::vector<float> samples(static_cast<std::size_t>(frames.fft_size()));
  std::vector<float> out;
  for (int i = 0; i < total; ++i) {
    frames.fill_until(i, [&](int o) {
      for (int k = 0; k < block; ++k) {
        // The frame placed at output o holds the block of input that ends just before o, which is
        // what makes the output W samples late.
        const int t = o - block + k;
        samples[k] = t >= 0 && t < total ? signal[t] : 0.0f;
      }
      frames.analyse(samples.data(), frames.spectrum(0));
    });
    // Read right after fill_until(i), before a later frame can clear ring slots for reuse.
    out.push_back(frames.ring_sample(0, i));
  }
  // Every sample covered by the full overlap of frames comes back exactly.
  for (int i = 2 * block; i < total; ++i) ASSERT_NEAR(out[i], signal[i - block], 1e-5) << i;
}

}  // namespace
}  // namespace lvx::audio
