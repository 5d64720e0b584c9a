/*
 * Cuts a signal into overlapping windowed frames and transforms each one, and rebuilds a signal
 * from such spectra by overlap-add. stft_new ties the window, the FFT plan and the sizes together
 * in the Stft both directions read, so a spectrum has to be inverted with the settings that made
 * it. Both directions place frame k at k * hop - N / 2 and apply the window, which is why the
 * inverse divides by the summed squared window. The stereo functions run the channels one after
 * the other on the same plan.
 */
#include "audio/stft/stft.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lvx::audio {

Result<Stft> stft_new(int frame_length, int hop, std::vector<float> window, float scale, RealFftKind fft_kind) {
  if (hop <= 0) return Error("the hop must be positive");
  // A negative frame length counts as 0 here, so the cast cannot wrap to a huge size; with an
  // empty window it gets past this check and RealFft::make refuses it.
  if (window.size() != static_cast<std::size_t>(std::max(frame_length, 0))) {
    return Error("the window must have one value per sample of a frame");
  }
  LVX_TRY_ASSIGN(auto fft, RealFft::make(fft_kind, frame_length));
  Stft stft;
  stft.window = std::move(window);
  stft.fft = std::move(fft);
  stft.frame_length = frame_length;
  stft.hop = hop;
  stft.scale = scale;
  return stft;
}

std::vector<float> periodic_hann_2048() {
  std::vector<float> w(2048);
  // Dividing by 2048 and not 2047 makes the window periodic: w[0] is 0, the peak of 1 is at
  // w[1024], and the next 0 would be w[2048], the start of the following period.
  const float step = 6.2831855f / 2048.0f;  // 2 pi 2^-11
  for (int i = 0; i < 2048; ++i) w[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i) * step);
  return w;
}

Result<Stft> standard_stft(RealFftKind fft_kind) { return stft_new(2048, 441, periodic_hann_2048(), 1.0f, fft_kind); }

Result<Stft> large_stft(RealFftKind fft_kind) {
  // With a window of ones and a hop of a quarter frame, a sample away from the ends lies in four
  // frames, so the inverse divides it by 4.
  return stft_new(4096, 1024, std::vector<float>(4096, 1.0f), 0.015625f, fft_kind);
}

Result<Spectrum> stft_forward(Stft& stft, std::span<const float> x, int frames) {
  if (x.empty()) return Error("cannot transform an empty signal");
  const int n = stft.frame_length, bins = stft.bins();
  const long long length = static_cast<long long>(x.size());
  // A negative frame count gives an empty spectrum, and the loop below does not run.
  Spectrum result(static_cast<std::size_t>(std::max(frames, 0)) * bins);
  std::vector<float> frame(static_cast<std::size_t>(n));
  for (int k = 0; k < frames; ++k) {
    const long long start = static_cast<long long>(k) * stft.hop - n / 2;
    for (int i = 0; i < n; ++i) {
      // Reflects about sample 0, then about the last sample: with 10 samples, index -4 reads 4 and
      // index 10 reads 20 - 2 - 10 = 8. One reflection is not enough when the signal is shorter
      // than the overhang: with 3 samples, index 7 becomes -3, and the clamp turns that into 0.
      long long j = std::llabs(start + i);
      if (j >= length) j = 2 * length - 2 - j;
      j = std::clamp<long long>(j, 0, length - 1);
      frame[i] = x[static_cast<std::size_t>(j)] * stft.window[i] * stft.scale;
    }
    stft.fft->forward(frame.data(), result.data() + static_cast<std::size_t>(k) * bins);
  }
  return result;
}

Result<std::vector<float>> stft_inverse(Stft& stft, Spectrum& spectrum, std::size_t length) {
  const int n = stft.frame_length, bins = stft.bins();
  // An empty spectrum passes: it has zero frames and yields `length` zeros.
  if (spectrum.size() % static_cast<std::size_t>(bins) != 0) {
    return Error("the spectrum is not a whole number of frames");
  }
  const std::size_t frames = spectrum.size() / static_cast<std::size_t>(bins);
  std::vector<float> sum(length, 0.0f), weight(length, 0.0f), frame(static_cast<std::size_t>(n));
  // Undoes the factor N of the unnormalised inverse and the forward scale: 1/2048 for the standard
  // setting, 1 / (4096 / 64) = 1/64 for the large one.
  const float gain = 1.0f / (static_cast<float>(n) * stft.scale);
  const long long out_length = static_cast<long long>(length);
  for (std::size_t k = 0; k < frames; ++k) {
    Complex32* bins_k = spectrum.data() + k * static_cast<std::size_t>(bins);
    // The first and last bin of a real signal's spectrum are real. Clearing comes before the skip
    // below, so the caller finds it done in every frame, even those that add nothing to the
    // output.
    bins_k[0].im = 0.0f;
    bins_k[bins - 1].im = 0.0f;
    const long long start = static_cast<long long>(k) * stft.hop - n / 2;
    if (start >= out_length || start + n <= 0) continue;
    stft.fft->inverse(bins_k, frame.data());
    for (int i = 0; i < n; ++i) {
      const long long t = start + i;
      if (t < 0 || t >= out_length) continue;
      const float w = stft.window[i];
      // The frame already carries the window once from the forward pass, so sum gathers x * w^2
      // and weight gathers w^2; their quotient is x whatever the overlap.
      sum[static_cast<std::size_t>(t)] += frame[i] * w * gain;
      weight[static_cast<std::size_t>(t)] += w * w;
    }
  }
  // Where no frame reached, or only the window's near-zero edge did, the quotient would be 0/0 or
  // magnified rounding error.
  for (std::size_t t = 0; t < length; ++t) sum[t] = weight[t] > 1e-8f ? sum[t] / weight[t] : 0.0f;
  return sum;
}

Result<std::pair<Spectrum, Spectrum>> stft_forward_stereo(Stft& stft, const StereoWindow& window, int frames) {
  LVX_TRY_ASSIGN(auto left, stft_forward(stft, window.left, frames));
  LVX_TRY_ASSIGN(auto right, stft_forward(stft, window.right, frames));
  return std::pair<Spectrum, Spectrum>(std::move(left), std::move(right));
}

// The spectra are taken by value because stft_inverse writes to them; callers who no longer need
// theirs can move them in.
Result<StereoWindow> stft_inverse_stereo(Stft& stft, Spectrum left, Spectrum right, std::size_t length) {
  LVX_TRY_ASSIGN(auto left_samples, stft_inverse(stft, left, length));
  LVX_TRY_ASSIGN(auto right_samples, stft_inverse(stft, right, length));
  return StereoWindow{std::move(left_samples), std::move(right_samples)};
}

}  // namespace lvx::audio
