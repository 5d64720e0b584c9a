/*
 * Turns steps of incoming sound into overlapping runs of the separator and joins their estimates.
 * Each call shifts the window, separates all of it, cuts a stretch from near the end, blends its
 * opening with the tail kept from the previous call, and then stores the tail for the next. The
 * order matters, because the old tail must be used before it is replaced.
 */
#include "audio/sliding/sliding_window.h"

#include <algorithm>
#include <string>

namespace lvx::audio {

// The window must be at least as long as step, margin and crossfade together, because the
// stretch's start is found by unsigned subtraction.
SlidingWindow sliding_window_new(SlidingConfig config, std::unique_ptr<ChunkSeparator> separator) {
  SlidingWindow sliding;
  sliding.separator = std::move(separator);
  sliding.config = config;
  sliding.window = {std::vector<float>(config.window_frames, 0.0f), std::vector<float>(config.window_frames, 0.0f)};
  sliding.tail = {std::vector<float>(config.crossfade_frames, 0.0f), std::vector<float>(config.crossfade_frames, 0.0f)};
  return sliding;
}

void clear_sliding_window(SlidingWindow& sliding) {
  for (auto* channel : {&sliding.window.left, &sliding.window.right, &sliding.tail.left, &sliding.tail.right}) {
    std::fill(channel->begin(), channel->end(), 0.0f);
  }
}

Result<std::vector<SplitQuad>> slide_chunk(SlidingWindow& sliding, std::span<const StereoFrame> frames) {
  const SlidingConfig& cfg = sliding.config;
  const std::size_t n = frames.size();
  if (n != cfg.step_frames) return Error("expected " + std::to_string(cfg.step_frames) + " samples");

  auto shift_in = [&](std::vector<float>& channel, float StereoFrame::*side) {
    // Moving towards the front is well defined for overlapping ranges: sample 22,050 lands at 0,
    // and the last 22,050 places are free for the new frames.
    std::move(channel.begin() + static_cast<std::ptrdiff_t>(n), channel.end(), channel.begin());
    float* fresh = channel.data() + (channel.size() - n);
    for (std::size_t i = 0; i < n; ++i) fresh[i] = frames[i].*side;
  };
  shift_in(sliding.window.left, &StereoFrame::left);
  shift_in(sliding.window.right, &StereoFrame::right);

  // A failure returns here with the window already shifted and the tail untouched.
  LVX_TRY_ASSIGN(StereoWindow estimate, sliding.separator->separate_chunk(sliding.window));
  if (estimate.left.size() != cfg.window_frames || estimate.right.size() != cfg.window_frames) {
    return Error("the separator gave " + std::to_string(estimate.left.size()) + " samples for a window of " +
                 std::to_string(cfg.window_frames));
  }

  std::vector<SplitQuad> quads(n);
  const std::size_t start = cfg.stretch_start();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = start + i;
    SplitQuad& q = quads[i];
    q.mix_left = sliding.window.left[j];
    q.mix_right = sliding.window.right[j];
    q.vocals_left = estimate.left[j];
    q.vocals_right = estimate.right[j];
    if (i < cfg.crossfade_frames) {
      // The half keeps the weight off both ends: from about 0.0002 at the first frame to 0.9998 at
      // the last of 2,205.
      const float e = (static_cast<float>(i) + 0.5f) / static_cast<float>(cfg.crossfade_frames);
      q.vocals_left = q.vocals_left * e + sliding.tail.left[i] * (1.0f - e);
      q.vocals_right = q.vocals_right * e + sliding.tail.right[i] * (1.0f - e);
    }
  }
  const auto tail_from = static_cast<std::ptrdiff_t>(cfg.tail_start());
  const auto tail_to = tail_from + static_cast<std::ptrdiff_t>(cfg.crossfade_frames);
  // The next shift of 22,050 brings sample 460,845 to 438,795, where the next stretch opens.
  std::copy(estimate.left.begin() + tail_from, estimate.left.begin() + tail_to, sliding.tail.left.begin());
  std::copy(estimate.right.begin() + tail_from, estimate.right.begin() + tail_to, sliding.tail.right.begin());
  return quads;
}

}  // namespace lvx::audio
