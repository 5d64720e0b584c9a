#pragma once
// An unnormalised complex FFT of any size, planned once: written-out radix-2, -3 and -4
// stages and a generic stage for other primes. Planning allocates; running never does.
//
// Threads: a plan is used by one thread at a time (the generic stage has scratch space).

#include <cstdint>
#include <vector>

#include "audio/key_tempo/complex32.h"

namespace lvx::audio {

struct FftStage {
  enum class Kind { Radix2, Radix3, Radix4, Generic };
  Kind kind = Kind::Radix2;
  int radix = 2;           // n
  int inner = 1;           // m
  int repeats = 1;         // r
  int offset = 0;          // first element
  int first_twiddle = 0;   // index into the shared twiddle list
  int first_pair = 0;      // radix 4: index into the paired twiddle list
};

// The twiddles (i, j) and (i + 1, j) of a radix-4 stage, each part repeated for the two
// lanes of a complex pair, so the butterflies load them ready for use.
struct alignas(16) PairedTwiddle {
  float re[4];       // re(i), re(i), re(i + 1), re(i + 1)
  float im[4];       // im likewise
  float conj_im[4];  // -im, for the inverse
};

class MixedRadixFft {
 public:
  MixedRadixFft() = default;
  explicit MixedRadixFft(int size) { plan(size); }

  // Plans for `size` complex values (size >= 1). Allocates.
  void plan(int size);

  int size() const { return size_; }
  const std::vector<int>& factors() const { return factors_; }
  const std::vector<FftStage>& stages() const { return stages_; }

  // out[k] = sum in[n] e^(-2 pi i k n / M). `in` and `out` must not overlap.
  void forward(const Complex32* in, Complex32* out) const { run(in, out, false); }
  // out[n] = sum in[k] e^(+2 pi i k n / M); not normalised.
  void inverse(const Complex32* in, Complex32* out) const { run(in, out, true); }

  // For callers that put their values straight into the order the stages need: output
  // position p is filled from input position source(p), or input position k goes to
  // destination(k); then the stages run in place.
  int source(int p) const { return permutation_[static_cast<std::size_t>(p)].second; }
  int destination(int k) const { return destinations_[static_cast<std::size_t>(k)]; }
  void forward_in_order(Complex32* data) const { run_stages(data, false); }
  void inverse_in_order(Complex32* data) const { run_stages(data, true); }

 private:
  void plan_stages(std::size_t level, int offset, int block, int repeats);
  void run(const Complex32* in, Complex32* out, bool inverse) const;
  void run_stages(Complex32* data, bool inverse) const;
  void run_stage(const FftStage& stage, Complex32* data, bool inverse) const;

  int size_ = 0;
  std::vector<int> factors_;
  std::vector<int> radices_;  // factors with pairs of 2 merged into 4, outermost first
  std::vector<FftStage> stages_;
  std::vector<Complex32> twiddles_;
  std::vector<PairedTwiddle> paired_twiddles_;  // radix 4, for i = 0, 2, ... and j = 1..3
  std::vector<std::pair<int, int>> permutation_;  // (to, from), to = 0, 1, ...
  std::vector<int> destinations_;                 // to, by from
  mutable std::vector<Complex32> scratch_;
};

}  // namespace lvx::audio
