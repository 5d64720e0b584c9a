#pragma once
// Inside the key-and-tempo engine: its state and the spectral step. Only the engine's own
// sources and its tests include this; callers use key_tempo.h.

#include <cstdint>
#include <random>
#include <vector>

#include "audio/key_tempo/complex32.h"
#include "audio/key_tempo/frame_transform.h"
#include "audio/key_tempo/key_tempo.h"

namespace lvx::audio {

struct BandState {
  Complex32 input;
  Complex32 previous_input;
  Complex32 output;
  float energy = 0.0f;
};

struct BandPrediction {
  float energy = 0.0f;
  Complex32 input;
};

struct BandMapPoint {
  float input_bin = 0.0f;
  float gradient = 1.0f;
};

struct SpectralPeak {
  float input_bin = 0.0f;
  float output_bin = 0.0f;
};

// What the frequency prediction of one band takes from its neighbours, worked out before
// the bottom-up pass so that the pass itself only waits on the bands below.
struct FrequencyTerms {
  Complex32 below;       // turns the output one band below
  Complex32 far_below;   // turns the output `long_step` bands below
  Complex32 above;       // from the band above, as time prediction left it
  Complex32 far_above;   // from `long_step` bands above
  std::int32_t lead = 0;
};

}  // namespace lvx::audio

struct lvx::audio::KeyTempoEngine {
  std::int32_t silence_frames = 0;
  bool fresh_silence = true;
  float frequency_multiplier = 1.0f;
  float tonality_limit = 0.5f;
  FrameTransform frames;

  std::vector<float> history;  // last W + I input frames of every channel
  std::uint64_t history_position = 0;  // frames ever stored; wraps only through the mask
  std::uint64_t history_mask = 0;
  std::int32_t history_stride = 0;  // W + I + 1

  std::int32_t channels = 0;
  std::int32_t bands = 0;
  std::int32_t block = 0;     // W
  std::int32_t interval = 0;  // I
  std::int32_t previous_input_offset = -1;
  std::vector<float> time_buffer;  // N; the first W are written

  std::vector<BandState> band_states;        // channels * bands
  std::vector<BandPrediction> predictions;   // channels * bands
  std::vector<BandMapPoint> band_map;        // bands
  std::vector<SpectralPeak> peaks;           // capacity reserved at creation
  std::size_t peak_count = 0;
  std::vector<float> summed_energy;          // bands
  std::vector<float> blurred_energy;         // bands
  std::vector<FrequencyTerms> frequency_terms;  // bands
  std::mt19937 random{1};

  // The current block, seen by process_frame.
  const float* const* block_inputs = nullptr;
  std::int32_t block_in = 0;
  std::int32_t block_out = 0;

  BandState& band(int channel, int b) { return band_states[static_cast<std::size_t>(channel) * bands + b]; }
  BandPrediction& prediction(int channel, int b) {
    return predictions[static_cast<std::size_t>(channel) * bands + b];
  }
};

namespace lvx::audio {

// Sizes the engine for C channels, blocks of W and intervals of I (allocates).
void key_tempo_configure(KeyTempoEngine& engine, int channels, int block_frames, int interval_frames);

void spectral_step(KeyTempoEngine& engine, bool new_spectrum, float stretch);
void blur_band_energy(KeyTempoEngine& engine, float smoothing);
void pick_peaks(KeyTempoEngine& engine, float smoothing);
void build_band_map(KeyTempoEngine& engine);

// For tests of a long run: starts the history and ring positions at these values.
void key_tempo_set_positions_for_test(KeyTempoEngine* engine, std::uint64_t history_position,
                                      std::uint64_t ring_position);

}  // namespace lvx::audio
