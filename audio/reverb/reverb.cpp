/*
 * Delays the mono input, then sends the same scaled sample through separate left and right
 * channels, where eight parallel combs are summed and passed through four allpasses in series. The
 * delay lines and comb filters hold all state between samples, so samples must be processed in
 * order.
 */
#include "audio/reverb/reverb.h"

#include <algorithm>
#include <cmath>

namespace lvx::audio {
namespace {

constexpr float kCombBases[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr float kAllpassBases[4] = {556, 441, 341, 225};

DelayLine make_line(std::size_t length) { return DelayLine{std::vector<float>(length, 0.0f), 0}; }

}  // namespace

// For example, base 1116 with spread 0 at 48 kHz gives 1214.7, rounded to 1215. The minimum of 1
// keeps the index valid.
std::size_t reverb_line_length(float base, float spread, float rate_hz) {
  const float scaled = (base + spread) * rate_hz / 44'100.0f;
  const float rounded = std::round(scaled);
  return rounded >= 1.0f ? static_cast<std::size_t>(rounded) : 1;
}

ReverbChannel::ReverbChannel(float rate_hz, float spread, float room_feedback) : room(room_feedback) {
  for (int i = 0; i < 8; ++i) combs[i].delay = make_line(reverb_line_length(kCombBases[i], spread, rate_hz));
  for (int i = 0; i < 4; ++i) allpasses[i] = make_line(reverb_line_length(kAllpassBases[i], spread, rate_hz));
}

Reverb::Reverb(float rate_hz, float room)
    : pre_delay(make_line(std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0f, std::trunc(0.02f * rate_hz)))))),
      left(rate_hz, 0.0f, room),
      right(rate_hz, 23.0f, room) {}

float reverb_process(ReverbChannel& channel, float x) {
  float sum = 0.0f;
  for (auto& comb : channel.combs) {
    DelayLine& d = comb.delay;
    const float out = d.line[d.index];
    // The weights add up to 1, so this smoothing does not raise the loop gain above the room
    // value.
    comb.filter = 0.7f * out + 0.3f * comb.filter;
    d.line[d.index] = flush(comb.filter * channel.room + x);
    d.index = d.index + 1 == d.line.size() ? 0 : d.index + 1;
    sum += out;
  }
  for (auto& d : channel.allpasses) {
    const float b = d.line[d.index];
    d.line[d.index] = flush(0.5f * b + sum);
    d.index = d.index + 1 == d.line.size() ? 0 : d.index + 1;
    sum = b - sum;
  }
  return sum;
}

StereoSample reverb_stereo(Reverb& reverb, float x) {
  DelayLine& p = reverb.pre_delay;
  // Reading before overwriting the slot makes the delay the full line length.
  const float d = p.line[p.index];
  p.line[p.index] = flush(x);
  p.index = p.index + 1 == p.line.size() ? 0 : p.index + 1;
  return {reverb_process(reverb.left, 0.045f * d), reverb_process(reverb.right, 0.045f * d)};
}

}  // namespace lvx::audio
