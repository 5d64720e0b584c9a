/*
 * Builds the tables of a windowed half-bin frame transform and runs it in both directions. A real
 * frame of N samples is packed into N/2 complex values, sent through a half-length complex FFT and
 * split into bands; the inverse retraces those steps with conjugated factors. The frame class
 * multiplies by the same window before the forward and after the inverse transform, so overlapping
 * frames add up to the input. Both directions share scratch buffers, and the block, interval and
 * FFT size must be set before the window is computed from them.
 */
#include "audio/key_tempo/frame_transform.h"

#include "audio/key_tempo/complex_pairs.h"

#include <algorithm>
#include <cmath>

namespace lvx::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;

Complex32 unit_f(double angle) {
  const float a = static_cast<float>(angle);
  return {std::cos(a), std::sin(a)};
}

}  // namespace

int next_power_of_two(int n) {
  int p = 1;
  while (p < n) p *= 2;
  return p;
}

// Sums (x^2/4)^k / (k!)^2, each term made from the one before. For larger x the terms first grow
// (at x = 5 up to about 9.77, at k = 2) and then shrink, so stopping at the first small one drops
// only the tail.
double bessel_i0(double x) {
  double sum = 0.0, term = 1.0;
  const double quarter_x2 = x * x / 4.0;
  for (int k = 1; term > 1e-4; ++k) {
    sum += term;
    term *= quarter_x2 / (static_cast<double>(k) * k);
  }
  return sum;
}

// Halves W/2, rounding up each time, until it is below 32, then raises it to the next listed size,
// or to 32 when it is above 24. For 5,292: 2646, 1323, 662, 331, 166, 83, 42, 21 takes k to 7; 21
// becomes 24 and the result is 2 * 128 * 24 = 6,144. Rounding up keeps the result at or above W.
int frame_fft_size(int block_frames) {
  int h = (block_frames + 1) / 2, k = 0;
  while (h >= 32) {
    h = (h - 1) / 2 + 1;
    ++k;
  }
  static constexpr int kSmooth[] = {1, 2, 3, 4, 6, 8, 9, 12, 16, 18, 24};
  int raised = 32;
  for (int s : kSmooth) {
    if (s >= h) {
      raised = s;
      break;
    }
  }
  return 2 * (1 << k) * raised;
}

void HalfBinFft::set_size(int fft_size) {
  size_ = fft_size;
  const int half = fft_size / 2;
  pre_twiddles_.resize(static_cast<std::size_t>(half));
  // Even samples become real parts and odd ones imaginary parts. The half-bin offset leaves this
  // same factor on both, so one multiplication ahead of the N/2-point FFT handles it.
  for (int n = 0; n < half; ++n) pre_twiddles_[static_cast<std::size_t>(n)] = unit_f(-2.0 * kPi * n / fft_size);
  split_twiddles_.resize(static_cast<std::size_t>(fft_size / 4 + 1));
  for (int j = 0; j <= fft_size / 4; ++j) {
    const float theta = static_cast<float>(-2.0 * kPi * (j + 0.5) / fft_size);
    // This is -i e^(i theta): the split extracts i times the odd samples' transform, and the
    // folded-in -i cancels that i.
    split_twiddles_[static_cast<std::size_t>(j)] = {std::sin(theta), -std::cos(theta)};
  }
  work_.assign(static_cast<std::size_t>(half), Complex32{});
  // A repeated set_size with the same size, as when only the window changes, keeps the existing
  // plan.
  if (fft_.size() != half) fft_.plan(half);
}

void HalfBinFft::forward(const float* x, Complex32* bands) {
  const int half = size_ / 2;
  // Paired and twiddled straight into the order the FFT's stages take.
  Complex32* z = work_.data();
  int n = 0;
  for (; n + 1 < half; n += 2) {
    const __m128 v = pairs::times(_mm_loadu_ps(x + 2 * n), pairs::load(&pre_twiddles_[n]));
    pairs::store_apart(z + fft_.destination(n), z + fft_.destination(n + 1), v);
  }
  for (; n < half; ++n) z[fft_.destination(n)] = Complex32{x[2 * n], x[2 * n + 1]} * pre_twiddles_[n];
  fft_.forward_in_order(z);
  // The split, first for j and j + 1 (with m and m - 1) at once while the four bands are
  // apart, then the middle ones one by one in the same order.
  const __m128 re_lanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
  const __m128 half_of = _mm_set1_ps(0.5f);  // x * 0.5 is x / 2 exactly
  int j = 0;
  // The condition keeps j, j + 1, m - 1 and m four different bands. With half = 12, j = 4 still
  // passes (11 < 12) and takes bands 4, 5, 6 and 7.
  for (; 2 * j + 3 < half; j += 2) {
    const int m = half - 1 - j;
    const __m128 a_ = pairs::load(z + j), b_ = pairs::swapped(pairs::load(z + m - 1));
    const __m128 sum = _mm_mul_ps(_mm_add_ps(a_, b_), half_of), diff = _mm_mul_ps(_mm_sub_ps(a_, b_), half_of);
    const __m128 df = _mm_or_ps(_mm_and_ps(re_lanes, diff), _mm_andnot_ps(re_lanes, sum));  // (d, f)
    const __m128 ae = _mm_or_ps(_mm_and_ps(re_lanes, sum), _mm_andnot_ps(re_lanes, diff));  // (a, e)
    const __m128 gh = pairs::times(df, pairs::load(&split_twiddles_[j]));
    pairs::store(bands + j, _mm_add_ps(ae, gh));
    pairs::store(bands + m - 1, pairs::swapped(_mm_add_ps(pairs::negated_im(ae), pairs::negated_re(gh))));
  }
  // For an even half the last j mirrors the one before it, so that pair may be computed twice; z
  // is only read here, so the second pass starts from the same values.
  for (; j <= half / 2; ++j) {
    const int m = half - 1 - j;
    const Complex32 a_ = z[j], b_ = z[m];
    // a + i e is the even samples' transform and d + i f is i times the odd samples'. Because x is
    // real, band m is the conjugate of their difference and needs no twiddle of its own.
    const float d = (a_.re - b_.re) / 2, f = (a_.im + b_.im) / 2;
    const float a = (a_.re + b_.re) / 2, e = (a_.im - b_.im) / 2;
    const Complex32 u = split_twiddles_[j];
    const float g = u.re * d - u.im * f, h = u.re * f + u.im * d;
    bands[j] = {a + g, e + h};
    bands[m] = {a - g, h - e};
  }
}

void HalfBinFft::inverse(const Complex32* bands, float* x) {
  const int half = size_ / 2;
  Complex32* z = work_.data();
  // The split undone, scaled by 2 so that inverse(forward(x)) is N x, each value written
  // where the FFT's stages take it.
  const __m128 re_lanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
  int j = 0;
  for (; 2 * j + 3 < half; j += 2) {
    const int m = half - 1 - j;
    const __m128 xj = pairs::load(bands + j), xm = pairs::swapped(pairs::load(bands + m - 1));
    const __m128 sum = _mm_add_ps(xj, xm), diff = _mm_sub_ps(xj, xm);
    const __m128 gh = _mm_or_ps(_mm_and_ps(re_lanes, diff), _mm_andnot_ps(re_lanes, sum));  // (g, h)
    const __m128 ae = _mm_or_ps(_mm_and_ps(re_lanes, sum), _mm_andnot_ps(re_lanes, diff));  // (a, e)
    const __m128 df = pairs::times(gh, pairs::conj(pairs::load(&split_twiddles_[j])));
    pairs::store_apart(z + fft_.destination(j), z + fft_.destination(j + 1), _mm_add_ps(ae, df));
    pairs::store_apart(z + fft_.destination(m), z + fft_.destination(m - 1),
                       _mm_add_ps(pairs::negated_im(ae), pairs::negated_re(df)));
  }
  for (; j <= half / 2; ++j) {
    const int m = half - 1 - j;
    const Complex32 xj = bands[j], xm = bands[m];
    const float a = xj.re + xm.re, g = xj.re - xm.re;
    const float h = xj.im + xm.im, e = xj.im - xm.im;
    // The split factors have length 1, so multiplying by the conjugate undoes the forward turn
    // without a division.
    const Complex32 df = conj(split_twiddles_[j]) * Complex32{g, h};
    z[fft_.destination(j)] = {a + df.re, e + df.im};
    z[fft_.destination(m)] = {a - df.re, df.im - e};
  }
  fft_.inverse_in_order(z);
  int n = 0;
  for (; n + 1 < half; n += 2) {
    _mm_storeu_ps(x + 2 * n, pairs::times(pairs::load(&work_[n]), pairs::conj(pairs::load(&pre_twiddles_[n]))));
  }
  for (; n < half; ++n) {
    const Complex32 v = work_[n] * conj(pre_twiddles_[n]);
    x[2 * n] = v.re;
    x[2 * n + 1] = v.im;
  }
}

void FrameTransform::resize(int channels, int block_frames, int interval_frames) {
  channels_ = channels;
  block_ = block_frames;
  interval_ = interval_frames;
  const int ring_size = next_power_of_two(std::max(1, channels * (block_frames + interval_frames)));
  ring_.assign(static_cast<std::size_t>(ring_size), 0.0f);
  mask_ = static_cast<std::uint64_t>(ring_size - 1);
  position_ = 0;
  // Nothing is final yet, so the first fill_until(0) makes a frame at index 0.
  valid_until_ = -1;
  fft_size_ = frame_fft_size(block_frames);
  set_window(kind_, rotate_);
  spectra_.assign(static_cast<std::size_t>(channels) * bands(), Complex32{});
  time_.assign(static_cast<std::size_t>(fft_size_), 0.0f);
}

void FrameTransform::set_window(WindowKind kind, bool rotate) {
  kind_ = kind;
  rotate_ = rotate;
  rotation_ = rotate ? block_ / 2 : 0;
  fft_.set_size(fft_size_);
  rotated_.assign(static_cast<std::size_t>(fft_size_), 0.0f);

  const int w = block_, step = interval_;
  std::vector<double> win(static_cast<std::size_t>(w));
  const double overlap = static_cast<double>(w) / step;
  double bandwidth = overlap + 8.0 / ((overlap + 3.0) * (overlap + 3.0)) + 0.25 * std::max(0.0, 3.0 - overlap);
  // Keeps the root below from a negative argument. An overlap of 4 gives 4 + 8/49 = 4.163 and a
  // beta of about 5.74.
  bandwidth = std::max(bandwidth, 2.0);
  const double beta = kPi * std::sqrt(bandwidth * bandwidth / 4.0 - 1.0);
  const double i0_beta = bessel_i0(beta);
  for (int i = 0; i < w; ++i) {
    const double v = (2.0 * i + 1.0) / w - 1.0;
    win[static_cast<std::size_t>(i)] = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - v * v))) / i0_beta;
  }
  // The window is applied twice per frame, so at each offset within an interval the squares of the
  // overlapping values must sum to 1 for the output to keep its level.
  for (int i = 0; i < step && i < w; ++i) {
    double sum = 0.0;
    for (int k = i; k < w; k += step) sum += win[static_cast<std::size_t>(k)] * win[static_cast<std::size_t>(k)];
    const double scale = 1.0 / std::sqrt(sum);
    for (int k = i; k < w; k += step) win[static_cast<std::size_t>(k)] *= scale;
  }
  window_.assign(static_cast<std::size_t>(fft_size_), 0.0f);
  for (int i = 0; i < w && i < fft_size_; ++i) window_[static_cast<std::size_t>(i)] = static_cast<float>(win[static_cast<std::size_t>(i)]);
}

void FrameTransform::analyse(const float* samples, Complex32* spectrum) {
  const int n = fft_size_, r = rotation_;
  for (int k = r; k < n; ++k) rotated_[k - r] = samples[k] * window_[k];
  // The samples before the block's middle wrap to the end of the buffer. Half-bin waves change
  // sign over N samples, hence the minus; synthesise negates the same part again.
  for (int k = 0; k < r; ++k) rotated_[k + n - r] = -samples[k] * window_[k];
  fft_.forward(rotated_.data(), spectrum);
}

void FrameTransform::synthesise(int channel, int first_output) {
  const int n = fft_size_, r = rotation_, w = block_, step = interval_;
  // Ring stretches in at most two runs each: up to the end of the ring, then from its start.
  auto runs = [&](int first, int count, auto&& body) {
    const std::size_t start = ring_index(channel, static_cast<std::int64_t>(first_output) + first);
    const int head = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(count), ring_.size() - start));
    body(ring_.data() + start, 0, head);
    body(ring_.data(), head, count - head);
  };
  runs(w, step, [](float* to, int, int count) { std::fill_n(to, count, 0.0f); });
  fft_.inverse(spectrum(channel), rotated_.data());
  const float scale = 1.0f / static_cast<float>(n);
  for (int k = r; k < n; ++k) time_[k] = rotated_[k - r] * window_[k] * scale;
  for (int k = 0; k < r; ++k) time_[k] = -rotated_[k + n - r] * window_[k] * scale;
  runs(0, w, [this](float* to, int from, int count) {
    for (int k = 0; k < count; ++k) to[k] += time_[static_cast<std::size_t>(from + k)];
  });
}

void FrameTransform::clear() {
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  std::fill(spectra_.begin(), spectra_.end(), Complex32{});
  valid_until_ = -1;
}

}  // namespace lvx::audio
