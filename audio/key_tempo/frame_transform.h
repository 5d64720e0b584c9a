#pragma once
// The key-and-tempo engine's frame transform: a Kaiser window normalised for overlap-add,
// a real-to-complex FFT whose bands sit half a bin up (no band at 0 or at N/2), analysis of
// one frame into N/2 bands, and synthesis into an output ring scheduled by a valid-until
// index. With untouched spectra, analysis then synthesis gives the input back W samples
// late.
//
// Threads: owned by one engine and used by its caller's thread only. Sizing allocates;
// analysis and synthesis never do.

#include <cstdint>
#include <vector>

#include "audio/key_tempo/complex32.h"
#include "audio/key_tempo/mixed_radix_fft.h"

namespace lvx::audio {

// I0, the modified Bessel function of the first kind and order 0 (series cut at 1e-4).
double bessel_i0(double x);

// The FFT size for a block of W samples: 2 * 2^k * h with h one of the sizes below 32
// whose only primes are 2 and 3.
int frame_fft_size(int block_frames);

// Real-to-complex transform with half-bin bands, unnormalised:
// forward X[b] = sum x[n] e^(-2 pi i (b + 1/2) n / N), inverse(forward(x)) = N x.
class HalfBinFft {
 public:
  void set_size(int fft_size);
  int size() const { return size_; }
  void forward(const float* x, Complex32* bands);
  void inverse(const Complex32* bands, float* x);
  const MixedRadixFft& complex_fft() const { return fft_; }

 private:
  int size_ = 0;
  std::vector<Complex32> pre_twiddles_;    // N/2
  std::vector<Complex32> split_twiddles_;  // N/4 + 1
  std::vector<Complex32> work_;  // N/2, in the order of the FFT's stages
  MixedRadixFft fft_;
};

class FrameTransform {
 public:
  enum class WindowKind { Kaiser };

  FrameTransform() { resize(0, 1, 1); }

  // Sizes everything for C channels, blocks of W and intervals of I; zeroes the ring.
  void resize(int channels, int block_frames, int interval_frames);
  void set_window(WindowKind kind, bool rotate);

  // Windows, rotates and transforms one channel's frame: `samples` has N values of which
  // the first W are the frame; `spectrum` receives N/2 bands.
  void analyse(const float* samples, Complex32* spectrum);

  // Makes the ring final up to output index `index`: for every frame it still needs, calls
  // `make_frame(first_output_index)` (which fills the spectra) and adds the frame's
  // resynthesis of every channel into the ring.
  template <class MakeFrame>
  void fill_until(int index, MakeFrame&& make_frame) {
    while (valid_until_ < index) {
      const int o = valid_until_ + 1;
      make_frame(o);
      for (int c = 0; c < channels_; ++c) synthesise(c, o);
      valid_until_ += interval_;
    }
  }

  // Sample p (relative to the ring position) of channel c.
  float ring_sample(int channel, int p) const { return ring_[ring_index(channel, p)]; }
  // After a block of n output frames was read: the position moves on, the index back.
  // The position is a 64-bit count that only ever wraps through the mask, so a run of any
  // length keeps its place in the ring.
  void advance(int output_frames) {
    position_ += static_cast<std::uint64_t>(output_frames);
    valid_until_ -= output_frames;
  }
  // Forgets all sound; the position and the tables stay.
  void clear();

  int channels() const { return channels_; }
  int block() const { return block_; }
  int interval() const { return interval_; }
  int fft_size() const { return fft_size_; }
  int bands() const { return fft_size_ / 2; }
  int rotation() const { return rotation_; }
  int valid_until() const { return valid_until_; }
  std::uint64_t position() const { return position_; }
  const std::vector<float>& window() const { return window_; }
  Complex32* spectrum(int channel) { return spectra_.data() + static_cast<std::size_t>(channel) * bands(); }
  const MixedRadixFft& complex_fft() const { return fft_.complex_fft(); }

  // For tests of a long run: starts the ring position at `position`.
  void set_position_for_test(std::uint64_t position) { position_ = position; }

 private:
  std::size_t ring_index(int channel, std::int64_t p) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(channel) * static_cast<std::uint64_t>(block_ + interval_) +
                                     position_ + static_cast<std::uint64_t>(p)) &
                                    mask_);
  }
  void synthesise(int channel, int first_output);

  int channels_ = 0, block_ = 1, interval_ = 1, fft_size_ = 2, rotation_ = 0;
  int valid_until_ = -1;
  std::uint64_t position_ = 0, mask_ = 0;
  WindowKind kind_ = WindowKind::Kaiser;
  bool rotate_ = true;
  std::vector<float> ring_;
  std::vector<float> time_;
  std::vector<float> rotated_;
  std::vector<float> window_;
  std::vector<Complex32> spectra_;
  HalfBinFft fft_;
};

// The smallest power of two not below n (n >= 1).
int next_power_of_two(int n);

}  // namespace lvx::audio
