/*
 * Runs real transforms of an even length N in one of two ways behind one interface. make checks
 * the length and builds the plans or tables; forward and inverse then only use what was built. One
 * way hands the caller's arrays straight to KissFFT, the other packs the samples into a complex
 * FFT of half the length and separates the result with a table of twiddles.
 */
#include "audio/stft/real_fft.h"

#include <kissfft/kiss_fftr.h>

#include <cmath>
#include <vector>

#include "audio/key_tempo/mixed_radix_fft.h"

namespace lvx::audio {
namespace {

// The bins are passed to KissFFT by reinterpret_cast, so a KissFFT built with another scalar type
// has to stop the build here.
static_assert(sizeof(kiss_fft_cpx) == sizeof(Complex32));
static_assert(sizeof(kiss_fft_scalar) == sizeof(float));

class KissRealFft final : public RealFft {
 public:
  // Takes ownership of both plans, which the destructor frees; copying is deleted because two
  // owners would free them twice.
  KissRealFft(int length, kiss_fftr_cfg forward, kiss_fftr_cfg inverse)
      : RealFft(length), forward_(forward), inverse_(inverse) {}
  ~KissRealFft() override {
    kiss_fftr_free(forward_);
    kiss_fftr_free(inverse_);
  }
  KissRealFft(const KissRealFft&) = delete;
  KissRealFft& operator=(const KissRealFft&) = delete;

  void forward(const float* samples, Complex32* bins) override {
    kiss_fftr(forward_, samples, reinterpret_cast<kiss_fft_cpx*>(bins));
  }
  void inverse(const Complex32* bins, float* samples) override {
    kiss_fftri(inverse_, reinterpret_cast<const kiss_fft_cpx*>(bins), samples);
  }

 private:
  kiss_fftr_cfg forward_;
  kiss_fftr_cfg inverse_;
};

// N real samples as N/2 complex pairs through one complex FFT, then split.
class MixedRadixRealFft final : public RealFft {
 public:
  explicit MixedRadixRealFft(int length)
      : RealFft(length), half_(length / 2), fft_(length / 2), packed_(half_), spectrum_(half_), twiddles_(half_ + 1) {
    // forward splits bins 0 to half_ inclusive, hence half_ + 1 entries. Angles are computed in
    // double and rounded to float once, so no error builds up along the table.
    for (int k = 0; k <= half_; ++k) {
      const double angle = -2.0 * 3.14159265358979323846 * k / length;
      twiddles_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
  }

  void forward(const float* samples, Complex32* bins) override {
    for (int n = 0; n < half_; ++n) packed_[n] = {samples[2 * n], samples[2 * n + 1]};
    fft_.forward(packed_.data(), spectrum_.data());
    const Complex32* z = spectrum_.data();
    // z holds E + iO, the spectra of the even and odd samples. Both come from real input, so
    // conj(z[half_ - k]) is E - iO at k, and half the sum and half the difference separate them.
    // The modulo makes k = 0 and k = half_ both read z[0]. For N = 2 and samples 3, 1: z[0] = 3 +
    // i, E = 3, O = 1, and the bins are 3 + 1 = 4 and 3 - 1 = 2.
    for (int k = 0; k <= half_; ++k) {
      const Complex32 zk = z[k % half_], zc = conj(z[(half_ - k) % half_]);
      const Complex32 even = (zk + zc) * 0.5f;
      const Complex32 d = (zk - zc) * 0.5f;
      const Complex32 odd = {d.im, -d.re};  // d / i
      bins[k] = even + twiddles_[k] * odd;
    }
  }

  void inverse(const Complex32* bins, float* samples) override {
    for (int k = 0; k < half_; ++k) {
      const Complex32 xk = bins[k], xc = conj(bins[half_ - k]);
      // The split undone without its halving: these are 2E and 2O, and with the factor N/2 of the
      // half-length inverse that makes N. Bins 4 and 2 give even = 6, odd = 2, so samples 6, 2,
      // which is twice 3, 1.
      const Complex32 even = xk + xc;
      const Complex32 odd = (xk - xc) * conj(twiddles_[k]);
      packed_[k] = {even.re - odd.im, even.im + odd.re};  // even + i odd
    }
    fft_.inverse(packed_.data(), spectrum_.data());
    for (int n = 0; n < half_; ++n) {
      samples[2 * n] = spectrum_[n].re;
      samples[2 * n + 1] = spectrum_[n].im;
    }
  }

 private:
  // Members are initialised in declaration order and the vectors are sized from half_, so it must
  // stay ahead of them.
  int half_;
  MixedRadixFft fft_;
  // Both directions overwrite packed_ as FFT input and spectrum_ as FFT output, so calls on one
  // object must not overlap.
  std::vector<Complex32> packed_, spectrum_, twiddles_;
};

}  // namespace

const char* real_fft_name(RealFftKind kind) { return kind == RealFftKind::Kiss ? "kissfft" : "mixed-radix"; }

Result<std::unique_ptr<RealFft>> RealFft::make(RealFftKind kind, int length) {
  if (length <= 0 || length % 2 != 0) return Error("a real FFT needs an even length, not " + std::to_string(length));
  if (kind == RealFftKind::Kiss) {
    // The second argument picks the direction: 0 plans the forward transform, 1 the inverse.
    kiss_fftr_cfg forward = kiss_fftr_alloc(length, 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc(length, 1, nullptr, nullptr);
    // One plan may exist although the other failed, so both are released before the error is
    // returned.
    if (!forward || !inverse) {
      kiss_fftr_free(forward);
      kiss_fftr_free(inverse);
      return Error("could not plan a real FFT of " + std::to_string(length));
    }
    return std::unique_ptr<RealFft>(new KissRealFft(length, forward, inverse));
  }
  return std::unique_ptr<RealFft>(new MixedRadixRealFft(length));
}

}  // namespace lvx::audio
