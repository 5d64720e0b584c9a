#pragma once
// The sliding separation window: keeps the latest 11 s of stereo sound, has the whole
// window separated each time half a second has come in, and hands back half a second
// taken from well inside it, so every frame handed back was separated with at least
// 0.5 s of later sound in view. The first 50 ms of each stretch blend from the previous
// run's estimate of the same frames into the new one.
//
// Threads: owned by the separator thread. Each call allocates its returned quads; the
// window and the tails are made once.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "audio/stft/stft.h"
#include "common/result.h"

namespace lvx::audio {

// What separates a whole window: returns the voice estimate, one sample per sample of
// the window.
class ChunkSeparator {
 public:
  virtual ~ChunkSeparator() = default;
  virtual Result<StereoWindow> separate_chunk(const StereoWindow& window) = 0;
};

struct SlidingConfig {
  std::size_t window_frames = 485'100;
  std::size_t step_frames = 22'050;
  std::size_t margin_frames = 22'050;
  std::size_t crossfade_frames = 2'205;

  // First frame of the stretch handed back (438,795) and of the tail source (460,845).
  std::size_t stretch_start() const { return window_frames - step_frames - margin_frames - crossfade_frames; }
  std::size_t tail_start() const { return window_frames - margin_frames - crossfade_frames; }
};

struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
};

// One frame handed back: the sound as it entered and its voice estimate.
struct SplitQuad {
  float mix_left = 0.0f;
  float mix_right = 0.0f;
  float vocals_left = 0.0f;
  float vocals_right = 0.0f;
};

struct SlidingWindow {
  std::unique_ptr<ChunkSeparator> separator;
  StereoWindow window;  // oldest first
  StereoWindow tail;    // the previous run's estimate of the next stretch's opening frames
  SlidingConfig config;
};

SlidingWindow sliding_window_new(SlidingConfig config, std::unique_ptr<ChunkSeparator> separator);

// `frames` must hold exactly one step; otherwise "expected 22050 samples" and nothing
// changes.
Result<std::vector<SplitQuad>> slide_chunk(SlidingWindow& sliding, std::span<const StereoFrame> frames);

// Back to the state of a new window (the separator stays).
void clear_sliding_window(SlidingWindow& sliding);

}  // namespace lvx::audio
