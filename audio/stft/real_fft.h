#pragma once
// A real-input FFT of even length N, unnormalised: forward turns N samples into the
// N/2 + 1 bins X[b] = sum x[n] e^(-2 pi i b n / N); inverse turns them back into N x.
// Two implementations: KissFFT, and one on the program's own mixed-radix FFT. The
// spectral transforms use the faster one (see the spectral benchmark).
//
// Threads: a plan is used by one thread at a time. Making a plan allocates; running
// does not.

#include <memory>

#include "audio/key_tempo/complex32.h"
#include "common/result.h"

namespace lvx::audio {

enum class RealFftKind { Kiss, MixedRadix };

// The one the transforms use unless told otherwise.
inline constexpr RealFftKind kDefaultRealFft = RealFftKind::MixedRadix;

class RealFft {
 public:
  virtual ~RealFft() = default;
  // Fails for an odd or non-positive length.
  static Result<std::unique_ptr<RealFft>> make(RealFftKind kind, int length);

  int length() const { return length_; }
  // `bins` receives length / 2 + 1 values.
  virtual void forward(const float* samples, Complex32* bins) = 0;
  // Reads length / 2 + 1 bins (the imaginary parts of the first and last are ignored).
  virtual void inverse(const Complex32* bins, float* samples) = 0;

 protected:
  explicit RealFft(int length) : length_(length) {}

 private:
  int length_;
};

const char* real_fft_name(RealFftKind kind);

}  // namespace lvx::audio
