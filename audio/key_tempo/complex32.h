#pragma once
// A plain single-precision complex number. std::complex's operator* takes a slow path for
// infinities and NaNs on every product; the spectral code needs the plain formulas.

namespace lvx::audio {

struct Complex32 {
  float re = 0.0f;
  float im = 0.0f;
};

inline Complex32 operator+(Complex32 a, Complex32 b) { return {a.re + b.re, a.im + b.im}; }
inline Complex32 operator-(Complex32 a, Complex32 b) { return {a.re - b.re, a.im - b.im}; }
inline Complex32 operator*(Complex32 a, Complex32 b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex32 operator*(Complex32 a, float s) { return {a.re * s, a.im * s}; }
inline Complex32 operator/(Complex32 a, float s) { return {a.re / s, a.im / s}; }
inline Complex32& operator+=(Complex32& a, Complex32 b) { return a = a + b; }
inline Complex32 conj(Complex32 a) { return {a.re, -a.im}; }
inline float norm(Complex32 a) { return a.re * a.re + a.im * a.im; }

}  // namespace lvx::audio
