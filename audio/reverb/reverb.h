#pragma once
// A stereo echo reverberator of eight feedback combs and four allpasses per channel after
// a 20 ms pre-delay, mono in, stereo out. It serves the hall voice effect and the
// microphone monitor's echo.
//
// Threads: owned by the monitor thread. Building allocates every delay line; processing a
// sample never allocates, locks or calls the system. Every value written into a delay
// line is flushed to 0 below 1e-15, so tails end in true zeros, not denormals.

#include <array>
#include <vector>

namespace lvx::audio {

// 0 below 1e-15 in magnitude, else v.
inline float flush(float v) { return (v < 1e-15f && v > -1e-15f) ? 0.0f : v; }

struct DelayLine {
  std::vector<float> line;
  std::size_t index = 0;
};

struct ReverbChannel {
  ReverbChannel(float rate_hz, float spread, float room);

  struct Comb {
    DelayLine delay;
    float filter = 0.0f;
  };
  std::array<Comb, 8> combs;
  std::array<DelayLine, 4> allpasses;
  float room;
};

// The length of a line with this base tuning (at 44,100 Hz) and spread at `rate_hz`.
std::size_t reverb_line_length(float base, float spread, float rate_hz);

struct Reverb {
  Reverb(float rate_hz, float room);

  DelayLine pre_delay;  // 20 ms
  ReverbChannel left;   // spread 0
  ReverbChannel right;  // spread 23
};

// Rooms of the two reverbs each microphone has.
inline constexpr float kHallRoom = 0.93f;
inline constexpr float kEchoRoom = 0.84f;

float reverb_process(ReverbChannel& channel, float x);

struct StereoSample {
  float left = 0.0f;
  float right = 0.0f;
};
StereoSample reverb_stereo(Reverb& reverb, float x);

}  // namespace lvx::audio
