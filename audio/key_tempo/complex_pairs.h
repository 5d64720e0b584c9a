#pragma once
// Two complex single-precision values per SSE register, as (re, im, re, im). Each lane does
// the scalar operators' operations of complex32.h in the same order (a - b is a + (-b)
// exactly, and sums only swap their operands), so results match them bit for bit.

#include <emmintrin.h>

#include <cstdint>

#include "audio/key_tempo/complex32.h"

namespace lvx::audio::pairs {

constexpr int kSignBit = INT32_MIN;

inline __m128 load(const Complex32* at) { return _mm_loadu_ps(&at->re); }
inline void store(Complex32* at, __m128 v) { _mm_storeu_ps(&at->re, v); }

// a * w with w given as (w.re, w.re, ...) and (w.im, w.im, ...):
// (a.re w.re - a.im w.im, a.im w.re + a.re w.im).
inline __m128 times(__m128 a, __m128 wr, __m128 wi) {
  const __m128 neg_re = _mm_castsi128_ps(_mm_set_epi32(0, kSignBit, 0, kSignBit));
  const __m128 swapped = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(a, wr), _mm_xor_ps(_mm_mul_ps(swapped, wi), neg_re));
}

// a * w for two twiddles w = (re, im, re, im).
inline __m128 times(__m128 a, __m128 w) {
  return times(a, _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0)), _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1)));
}

inline __m128 conj(__m128 w) { return _mm_xor_ps(w, _mm_castsi128_ps(_mm_set_epi32(kSignBit, 0, kSignBit, 0))); }

// The two values in the other order.
inline __m128 swapped(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); }
inline __m128 negated_re(__m128 v) { return _mm_xor_ps(v, _mm_castsi128_ps(_mm_set_epi32(0, kSignBit, 0, kSignBit))); }
inline __m128 negated_im(__m128 v) { return _mm_xor_ps(v, _mm_castsi128_ps(_mm_set_epi32(kSignBit, 0, kSignBit, 0))); }

// sign * i * v: (v.im, -v.re) for the forward kernel, (-v.im, v.re) for the inverse.
template <bool Inverse>
inline __m128 turned(__m128 v) {
  const __m128 mask = Inverse ? _mm_castsi128_ps(_mm_set_epi32(0, kSignBit, 0, kSignBit))
                              : _mm_castsi128_ps(_mm_set_epi32(kSignBit, 0, kSignBit, 0));
  return _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)), mask);
}

// Two separate complex numbers as one pair.
inline __m128 load_apart(const Complex32* first, const Complex32* second) {
  // Loads of 64 bits that need only the floats' alignment.
  const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(first));
  return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(second));
}

// The two values as separate complex numbers.
inline void store_apart(Complex32* first, Complex32* second, __m128 v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(first), v);
  _mm_storeh_pi(reinterpret_cast<__m64*>(second), v);
}

}  // namespace lvx::audio::pairs
