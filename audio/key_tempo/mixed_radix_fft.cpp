/*
 * Plans and runs a complex FFT of mixed radix by decimation in time. Planning factors the size,
 * merges pairs of twos into radix-4 steps, and fills the stage list, the twiddles and the
 * digit-reversal permutation. Running copies the input into permuted order and then lets each
 * stage combine the finished sub-transforms in place, smallest first. Radix 2, 3 and 4 go through
 * templated loops, partly with SSE on two complex values at a time, while other primes use a
 * direct sum. Both directions share one plan: the inverse conjugates the stored twiddles and flips
 * the sign of the kernel.
 */
#include "audio/key_tempo/mixed_radix_fft.h"

#include "audio/key_tempo/complex_pairs.h"

#include <algorithm>
#include <cmath>

namespace lvx::audio {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

Complex32 unit(double angle) {
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

}  // namespace

void MixedRadixFft::plan(int size) {
  // A size below 1 is planned as 1, which gives no stages and a permutation that copies the single
  // value. All lists are emptied first, so an object can be planned again for another size.
  size_ = std::max(1, size);
  factors_.clear();
  radices_.clear();
  stages_.clear();
  twiddles_.clear();
  paired_twiddles_.clear();
  permutation_.clear();

  int rest = size_;
  // Trial division, where d stays put after a hit to catch repeated factors. Once d * d exceeds
  // the rest, the rest is prime and is the last factor. The product is formed in 64 bits so that
  // it cannot overflow for a large prime.
  for (int d = 2; rest > 1;) {
    if (static_cast<long long>(d) * d > rest) {
      factors_.push_back(rest);
      break;
    }
    if (rest % d == 0) {
      factors_.push_back(d);
      rest /= d;
    } else {
      ++d;
    }
  }
  for (std::size_t i = 0; i < factors_.size(); ++i) {
    // The factors come out in ascending order, so the twos are adjacent. 6144 = 2^11 * 3 gives the
    // radices 4, 4, 4, 4, 4, 2, 3.
    if (factors_[i] == 2 && i + 1 < factors_.size() && factors_[i + 1] == 2) {
      radices_.push_back(4);
      ++i;
    } else {
      radices_.push_back(factors_[i]);
    }
  }

  plan_stages(0, 0, size_, 1);

  int largest_generic = 0;
  for (const auto& s : stages_) {
    if (s.kind == FftStage::Kind::Generic) largest_generic = std::max(largest_generic, s.radix);
  }
  // Sized here for the largest generic radix, since running must not allocate; it stays empty if
  // there is no generic stage.
  scratch_.assign(static_cast<std::size_t>(largest_generic), Complex32{});

  // Digit reversal: position p holds the input whose digits (outermost radix first) read
  // p's digits in reverse significance.
  permutation_.reserve(static_cast<std::size_t>(size_));
  for (int p = 0; p < size_; ++p) {
    int from = 0, stride = 1, block = size_, rem = p;
    // For size 12 the radices are 4 and 3. Position 7 has digit 7 / 3 = 2 with remainder 1, so it
    // reads input 2 * 1 + 1 * 4 = 6.
    for (int n : radices_) {
      const int m = block / n;
      from += (rem / m) * stride;
      rem %= m;
      stride *= n;
      block = m;
    }
    permutation_.emplace_back(p, from);
  }
  // The inverse lookup: in the example of size 12, input 6 goes to position 7.
  destinations_.assign(static_cast<std::size_t>(size_), 0);
  for (const auto& [to, from] : permutation_) destinations_[static_cast<std::size_t>(from)] = to;
}

void MixedRadixFft::plan_stages(std::size_t level, int offset, int block, int repeats) {
  if (level >= radices_.size()) return;
  const int n = radices_[level];
  const int m = block / n;
  FftStage stage;
  stage.radix = n;
  stage.inner = m;
  stage.repeats = repeats;
  stage.offset = offset;
  stage.kind = n == 2 ? FftStage::Kind::Radix2
               : n == 3 ? FftStage::Kind::Radix3
               : n == 4 ? FftStage::Kind::Radix4
                        : FftStage::Kind::Generic;
  // Sub-blocks planned separately at the same level have equal radix and inner size, hence equal
  // twiddles, so they share one table.
  auto same = std::find_if(stages_.begin(), stages_.end(),
                           [&](const FftStage& s) { return s.radix == n && s.inner == m; });
  if (same != stages_.end()) {
    stage.first_twiddle = same->first_twiddle;
    stage.first_pair = same->first_pair;
  } else {
    stage.first_twiddle = static_cast<int>(twiddles_.size());
    for (int i = 0; i < m; ++i) {
      // The entry for j = 0 is always 1 but is stored as well, which keeps the index at i * n + j.
      for (int j = 0; j < n; ++j) {
        twiddles_.push_back(unit(-kTwoPi * i * j / (static_cast<double>(n) * m)));
      }
    }
    stage.first_pair = static_cast<int>(paired_twiddles_.size());
    if (n == 4) {
      const Complex32* t = twiddles_.data() + stage.first_twiddle;
      // Three entries, j = 1 to 3, are made for each even i that has a successor. For odd m the
      // last i gets none and is left to the scalar loop.
      for (int i = 0; i + 1 < m; i += 2) {
        for (int j = 1; j < 4; ++j) {
          const Complex32 a = t[i * 4 + j], b = t[(i + 1) * 4 + j];
          paired_twiddles_.push_back({{a.re, a.re, b.re, b.re}, {a.im, a.im, b.im, b.im}, {-a.im, -a.im, -b.im, -b.im}});
        }
      }
    }
  }
  // Large blocks are planned depth-first, sub-block by sub-block, to stay in cache.
  if (repeats == 1 && static_cast<long long>(m) * 8 > 65'543) {
    for (int s = 0; s < n; ++s) plan_stages(level + 1, offset + s * m, m, 1);
  } else {
    plan_stages(level + 1, offset, m, repeats * n);
  }
  // Added after the recursion, because run_stages works from front to back and this stage needs
  // its sub-transforms finished.
  stages_.push_back(stage);
}

void MixedRadixFft::run(const Complex32* in, Complex32* out, bool inverse) const {
  for (const auto& [to, from] : permutation_) out[to] = in[from];
  run_stages(out, inverse);
}

void MixedRadixFft::run_stages(Complex32* data, bool inverse) const {
  for (const auto& stage : stages_) run_stage(stage, data, inverse);
}

namespace {

using pairs::times;
using pairs::turned;
using pairs::kSignBit;

// Radix-3 butterflies of inner size 1 for two neighbouring blocks at once (the six values
// from `block` on); the lanes do the scalar form's operations, as for radix 4 below.
template <bool Inverse>
void radix3_block_pair(Complex32* block, const Complex32* t) {
  // Each register holds two neighbouring values, so the shuffles regroup them to put the first
  // block in the low half and the second in the high half. The stores at the end undo this.
  const __m128 r0 = _mm_loadu_ps(&block[0].re), r1 = _mm_loadu_ps(&block[2].re), r2 = _mm_loadu_ps(&block[4].re);
  __m128 a0 = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 1, 0));  // values 0 and 3
  __m128 a1 = _mm_shuffle_ps(r0, r2, _MM_SHUFFLE(1, 0, 3, 2));  // 1 and 4
  __m128 a2 = _mm_shuffle_ps(r1, r2, _MM_SHUFFLE(3, 2, 1, 0));  // 2 and 5
  auto twiddle = [&](__m128 a, Complex32 w) {
    const float wi = Inverse ? -w.im : w.im;
    return times(a, _mm_set1_ps(w.re), _mm_set1_ps(wi));
  };
  a1 = twiddle(a1, t[1]);
  a2 = twiddle(a2, t[2]);
  const __m128 s = _mm_add_ps(a1, a2), d = _mm_sub_ps(a1, a2);
  const __m128 mid = _mm_sub_ps(a0, _mm_mul_ps(_mm_set1_ps(0.5f), s));
  const __m128 rot = turned<Inverse>(_mm_mul_ps(_mm_set1_ps(0.8660254f), d));
  const __m128 y0 = _mm_add_ps(a0, s), y1 = _mm_add_ps(mid, rot), y2 = _mm_sub_ps(mid, rot);
  _mm_storeu_ps(&block[0].re, _mm_shuffle_ps(y0, y1, _MM_SHUFFLE(1, 0, 1, 0)));
  _mm_storeu_ps(&block[2].re, _mm_shuffle_ps(y2, y0, _MM_SHUFFLE(3, 2, 1, 0)));
  _mm_storeu_ps(&block[4].re, _mm_shuffle_ps(y1, y2, _MM_SHUFFLE(3, 2, 3, 2)));
}

// Radix-4 butterflies for two neighbouring i at once, two complex values per register. Each
// lane does the scalar form's operations in the same order (a - b is a + (-b) exactly, and
// the sums only swap their operands), so the results are the same bit for bit.
template <bool Inverse>
void radix4_pair(Complex32* block, const PairedTwiddle* t, int i, int m) {
  auto load = [](const Complex32* at) { return _mm_loadu_ps(&at->re); };
  auto twiddled = [&](int j) {
    const PairedTwiddle& w = t[j - 1];
    // The aligned load is allowed for the twiddles because PairedTwiddle is declared with 16-byte
    // alignment; the data may start anywhere and needs the unaligned one.
    return times(load(block + i + j * m), _mm_load_ps(w.re), _mm_load_ps(Inverse ? w.conj_im : w.im));
  };
  const __m128 a0 = load(block + i), a1 = twiddled(1), a2 = twiddled(2), a3 = twiddled(3);
  const __m128 t0 = _mm_add_ps(a0, a2), t1 = _mm_sub_ps(a0, a2);
  const __m128 t2 = _mm_add_ps(a1, a3), t3 = _mm_sub_ps(a1, a3);
  const __m128 rot = turned<Inverse>(t3);
  _mm_storeu_ps(&block[i].re, _mm_add_ps(t0, t2));
  _mm_storeu_ps(&block[i + m].re, _mm_add_ps(t1, rot));
  _mm_storeu_ps(&block[i + 2 * m].re, _mm_sub_ps(t0, t2));
  _mm_storeu_ps(&block[i + 3 * m].re, _mm_sub_ps(t1, rot));
}

// The written-out stages, one loop per kind and direction, so that neither test sits in
// the innermost loop. The arithmetic is the same as in the generic form, operation for
// operation.
template <FftStage::Kind K, bool Inverse>
void run_fixed_stage(const FftStage& stage, const Complex32* tw, const PairedTwiddle* paired, Complex32* data) {
  const int n = stage.radix, m = stage.inner;
  constexpr float sign = Inverse ? 1.0f : -1.0f;  // sign of the kernel's exponent
  for (int q = 0; q < stage.repeats; ++q) {
    Complex32* block = data + stage.offset + static_cast<std::ptrdiff_t>(q) * n * m;
    if constexpr (K == FftStage::Kind::Radix3) {
      // Two blocks are done per step, so q advances once more here. In a 6144-point plan this
      // stage has 2048 repeats and runs as 1024 pairs; with an odd count the last block falls
      // through to the scalar loop.
      if (m == 1 && q + 1 < stage.repeats) {
        radix3_block_pair<Inverse>(block, tw);
        ++q;
        continue;
      }
    }
    int i = 0;
    if constexpr (K == FftStage::Kind::Radix4) {
      for (; i + 1 < m; i += 2) radix4_pair<Inverse>(block, paired + static_cast<std::ptrdiff_t>(i / 2) * 3, i, m);
    }
    // Continues where the paired loop stopped: for radix 4 that leaves one i if m is odd and none
    // if it is even, and for the other radices it covers all i.
    for (; i < m; ++i) {
      const Complex32* t = tw + static_cast<std::ptrdiff_t>(i) * n;
      auto twiddled = [&](int j) {
        Complex32 w = Inverse ? conj(t[j]) : t[j];
        return block[i + j * m] * w;
      };
      if constexpr (K == FftStage::Kind::Radix2) {
        Complex32 a0 = block[i], a1 = twiddled(1);
        block[i] = a0 + a1;
        block[i + m] = a0 - a1;
      } else if constexpr (K == FftStage::Kind::Radix3) {
        Complex32 a0 = block[i], a1 = twiddled(1), a2 = twiddled(2);
        Complex32 s = a1 + a2, d = a1 - a2;
        // The two non-trivial cube roots of unity share the real part -1/2 and have opposite
        // imaginary parts, so mid and rot are computed once and serve both remaining outputs.
        Complex32 mid = {a0.re - 0.5f * s.re, a0.im - 0.5f * s.im};
        // sign * i * (sqrt 3 / 2) * d
        Complex32 rot = {-sign * 0.8660254f * d.im, sign * 0.8660254f * d.re};
        block[i] = a0 + s;
        block[i + m] = mid + rot;
        block[i + 2 * m] = mid - rot;
      } else {
        Complex32 a0 = block[i], a1 = twiddled(1), a2 = twiddled(2), a3 = twiddled(3);
        Complex32 t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3, t3 = a1 - a3;
        // Multiplying by i or -i only swaps the parts and changes one sign, so a radix-4 butterfly
        // needs no multiplications beyond its twiddles.
        Complex32 rot = {-sign * t3.im, sign * t3.re};  // sign * i * t3
        block[i] = t0 + t2;
        block[i + m] = t1 + rot;
        block[i + 2 * m] = t0 - t2;
        block[i + 3 * m] = t1 - rot;
      }
    }
  }
}

// Returns false for a generic stage without touching the data, which tells run_stage to do the
// work itself.
template <bool Inverse>
bool run_fixed(const FftStage& stage, const Complex32* tw, const PairedTwiddle* paired, Complex32* data) {
  switch (stage.kind) {
    case FftStage::Kind::Radix2: run_fixed_stage<FftStage::Kind::Radix2, Inverse>(stage, tw, paired, data); return true;
    case FftStage::Kind::Radix3: run_fixed_stage<FftStage::Kind::Radix3, Inverse>(stage, tw, paired, data); return true;
    case FftStage::Kind::Radix4: run_fixed_stage<FftStage::Kind::Radix4, Inverse>(stage, tw, paired, data); return true;
    case FftStage::Kind::Generic: return false;
  }
  return false;
}

}  // namespace

void MixedRadixFft::run_stage(const FftStage& stage, Complex32* data, bool inverse) const {
  const Complex32* tw = twiddles_.data() + stage.first_twiddle;
  const PairedTwiddle* paired = paired_twiddles_.data() + stage.first_pair;
  if (inverse ? run_fixed<true>(stage, tw, paired, data) : run_fixed<false>(stage, tw, paired, data)) return;
  const int n = stage.radix, m = stage.inner;
  const float sign = inverse ? 1.0f : -1.0f;  // sign of the kernel's exponent
  for (int q = 0; q < stage.repeats; ++q) {
    Complex32* block = data + stage.offset + static_cast<std::ptrdiff_t>(q) * n * m;
    for (int i = 0; i < m; ++i) {
      const Complex32* t = tw + static_cast<std::ptrdiff_t>(i) * n;
      auto twiddled = [&](int j) {
        Complex32 w = inverse ? conj(t[j]) : t[j];
        return block[i + j * m] * w;
      };
      // The twiddled inputs are copied out first, because the outputs are written to the same
      // positions and would overwrite values that later sums still need.
      for (int j = 0; j < n; ++j) scratch_[static_cast<std::size_t>(j)] = j == 0 ? block[i] : twiddled(j);
      for (int k = 0; k < n; ++k) {
        Complex32 sum{};
        for (int l = 0; l < n; ++l) {
          // Reducing k * l modulo n keeps the angle within one turn, which preserves precision:
          // for n = 7, k = 5 and l = 4, 20 becomes 6. Each term evaluates cos and sin, 49 times
          // per butterfly for n = 7, so sizes with large prime factors run slowly.
          const double angle = static_cast<double>(sign) * kTwoPi * static_cast<double>((k * l) % n) / n;
          sum += scratch_[static_cast<std::size_t>(l)] * unit(angle);
        }
        block[i + k * m] = sum;
      }
    }
  }
}

}  // namespace lvx::audio
