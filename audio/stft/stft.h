#pragma once
// The short-time Fourier transform pair the vocal separator feeds its models with:
// frame-major complex spectra of one channel, and the overlap-add inverse that divides by
// the summed squared window, so forward then inverse gives the signal back wherever the
// frames cover it.
//
// Threads: an Stft is made when a model is loaded and used by the separator thread only.
// Each call allocates its result and its scratch; the plans are made once.

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "audio/key_tempo/complex32.h"
#include "audio/stft/real_fft.h"
#include "common/result.h"

namespace lvx::audio {

// Frame k occupies [k * (N/2 + 1), (k + 1) * (N/2 + 1)), bin 0 first.
using Spectrum = std::vector<Complex32>;

// The separator's window of stereo sound; both channels have the same length.
struct StereoWindow {
  std::vector<float> left;
  std::vector<float> right;
};

// 11 s at 44,100 Hz.
inline constexpr std::size_t kSeparatorWindowFrames = 485'100;

struct Stft {
  std::vector<float> window;  // N values
  std::unique_ptr<RealFft> fft;
  int frame_length = 0;  // N, even
  int hop = 0;
  float scale = 1.0f;  // applied before the forward FFT, divided out by the inverse

  int bins() const { return frame_length / 2 + 1; }
};

Result<Stft> stft_new(int frame_length, int hop, std::vector<float> window, float scale,
                      RealFftKind fft_kind = kDefaultRealFft);

// The two settings the models use.
std::vector<float> periodic_hann_2048();
Result<Stft> standard_stft(RealFftKind fft_kind = kDefaultRealFft);  // Hann, 2,048, hop 441, scale 1
Result<Stft> large_stft(RealFftKind fft_kind = kDefaultRealFft);     // ones, 4,096, hop 1,024, scale 1/64

// Frame k is centred on sample k * hop; samples beyond either end are read reflected
// about the first or last sample. `samples` must not be empty.
Result<Spectrum> stft_forward(Stft& stft, std::span<const float> samples, int frames);

// Sets the imaginary parts of each frame's first and last bin to 0 in `spectrum`, then
// overlap-adds `length` samples; positions with a window sum of 1e-8 or less are 0.
Result<std::vector<float>> stft_inverse(Stft& stft, Spectrum& spectrum, std::size_t length);

Result<std::pair<Spectrum, Spectrum>> stft_forward_stereo(Stft& stft, const StereoWindow& window, int frames);
Result<StereoWindow> stft_inverse_stereo(Stft& stft, Spectrum left, Spectrum right,
                                         std::size_t length = kSeparatorWindowFrames);

}  // namespace lvx::audio
