/*
 * Turns blocks of input into blocks of output at another tempo and pitch. For each output frame
 * that the ring still needs, the matching stretch of input is gathered from the history and the
 * current block, analysed, passed through the spectral step and written back as the spectrum to
 * resynthesise. Offsets count from the start of the current block, with negative ones reaching
 * into the history, so the history and positions move on only after the output is done. Long
 * silence skips the spectral work altogether.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "audio/key_tempo/key_tempo_engine.h"

namespace lvx::audio {
namespace {

// Non-finite samples enter as silence, so one bad sample cannot poison the band states.
inline float clean(float x) { return std::isfinite(x) ? x : 0.0f; }

// Offset 0 is the slot after the newest stored frame and -1 is that frame. A negative offset wraps
// as an unsigned number, and the power-of-two mask still gives the right slot.
inline std::size_t history_index(const KeyTempoEngine& e, int channel, std::int64_t offset) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(channel) * static_cast<std::uint64_t>(e.history_stride) +
                                   e.history_position + static_cast<std::uint64_t>(offset)) &
                                  e.history_mask);
}

void store_history(KeyTempoEngine& e, const float* const* inputs, int n_in) {
  for (int c = 0; c < e.channels; ++c) {
    for (int j = std::max(0, n_in - e.interval - e.block); j < n_in; ++j) {
      e.history[history_index(e, c, j)] = clean(inputs[c][j]);
    }
  }
  e.history_position += static_cast<std::uint64_t>(n_in);
}

void analyse_from(KeyTempoEngine& e, int channel, int first_offset) {
  // The history part, then the current block's part: no test per sample.
  float* to = e.time_buffer.data();
  // An offset of -100 takes 100 samples from the history and the rest from the block; one of -W or
  // lower takes the whole frame from the history.
  const int from_history = std::clamp(-first_offset, 0, e.block);
  // The history in at most two runs: up to the end of its ring, then from its start.
  const std::size_t start = history_index(e, channel, first_offset);
  const int first_run = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(from_history), e.history.size() - start));
  std::copy_n(e.history.data() + start, first_run, to);
  std::copy_n(e.history.data(), from_history - first_run, to + first_run);
  const float* block = e.block_inputs[channel];
  for (int k = from_history; k < e.block; ++k) to[k] = clean(block[first_offset + k]);
  e.frames.analyse(e.time_buffer.data(), e.frames.spectrum(channel));
}

// Round half away from zero, saturated to the int range (NaN as 0).
int round_to_int(float x) {
  if (!(x == x)) return 0;
  const float r = std::round(x);
  // 2147483520 is the largest float below 2^31; a larger value would not fit the cast to int.
  if (r >= 2147483520.0f) return std::numeric_limits<int>::max();
  if (r <= -2147483520.0f) return std::numeric_limits<int>::min() + 1;
  return static_cast<int>(r);
}

void process_frame(KeyTempoEngine& e, int first_output) {
  const float mapped = static_cast<float>(e.block_in) * static_cast<float>(first_output) / static_cast<float>(e.block_out);
  const int a = round_to_int(mapped) - e.block;
  const int step = a - e.previous_input_offset;
  e.previous_input_offset = a;
  // After a reset the previous offset is -1, so the first frame at -5,292 gives a step of -5,291
  // and is not analysed; it would hold only the zeroed history.
  const bool new_spectrum = step > 0;
  if (new_spectrum) {
    for (int c = 0; c < e.channels; ++c) {
      analyse_from(e, c, a);
      const Complex32* s = e.frames.spectrum(c);
      for (int b = 0; b < e.bands; ++b) e.band(c, b).input = s[b];
    }
    if (step != e.interval) {
      for (int c = 0; c < e.channels; ++c) {
        analyse_from(e, c, a - e.interval);
        const Complex32* s = e.frames.spectrum(c);
        for (int b = 0; b < e.bands; ++b) e.band(c, b).previous_input = s[b];
      }
    }
  }
  // Output hop over input hop: at half tempo the step is about 661 against an interval of 1,323,
  // so stretch is about 2. The floor of 1 avoids dividing by zero when the input stands still.
  const float stretch = static_cast<float>(e.interval) / static_cast<float>(std::max(1, step));
  spectral_step(e, new_spectrum, stretch);
  // synthesise reads these buffers as soon as fill_until gets control back.
  for (int c = 0; c < e.channels; ++c) {
    Complex32* s = e.frames.spectrum(c);
    for (int b = 0; b < e.bands; ++b) s[b] = e.band(c, b).output;
  }
}

}  // namespace

void key_tempo_configure(KeyTempoEngine& e, int channels, int block_frames, int interval_frames) {
  e.channels = channels;
  e.block = block_frames;
  e.interval = interval_frames;
  e.frames.resize(channels, block_frames, interval_frames);
  e.frames.set_window(FrameTransform::WindowKind::Kaiser, true);
  e.bands = e.frames.bands();
  e.history_stride = block_frames + interval_frames + 1;
  const int history_size = next_power_of_two(std::max(1, channels * e.history_stride));
  e.history.assign(static_cast<std::size_t>(history_size), 0.0f);
  e.history_mask = static_cast<std::uint64_t>(history_size - 1);
  e.history_position = 0;
  e.time_buffer.assign(static_cast<std::size_t>(e.frames.fft_size()), 0.0f);
  const std::size_t per_channel = static_cast<std::size_t>(channels) * e.bands;
  e.band_states.assign(per_channel, BandState{});
  e.predictions.assign(per_channel, BandPrediction{});
  // Runs of peaks are separated by at least one band.
  e.peaks.assign(static_cast<std::size_t>((e.bands + 1) / 2), SpectralPeak{});
  e.peak_count = 0;
  e.summed_energy.assign(static_cast<std::size_t>(e.bands), 0.0f);
  e.blurred_energy.assign(static_cast<std::size_t>(e.bands), 0.0f);
  e.band_map.assign(static_cast<std::size_t>(e.bands), BandMapPoint{});
  e.frequency_terms.assign(static_cast<std::size_t>(e.bands), FrequencyTerms{});
}

KeyTempoEngine* key_tempo_create(std::int32_t channels, float sample_rate_hz) noexcept {
  KeyTempoEngine* engine = nullptr;
  try {
    engine = new KeyTempoEngine();
    const double rate = static_cast<double>(sample_rate_hz);
    // Written as negated comparisons so that a NaN rate is refused too.
    if (!(channels >= 1) || !(rate > 0.0) || !(rate < 1e7)) {
      delete engine;
      return nullptr;
    }
    const int block = static_cast<int>(std::trunc(rate * 0.12));
    const int interval = static_cast<int>(std::trunc(rate * 0.03));
    // Very low rates truncate to an empty interval: 20 Hz gives 0.6, which becomes 0.
    if (block < 1 || interval < 1) {
      delete engine;
      return nullptr;
    }
    key_tempo_configure(*engine, channels, block, interval);
    return engine;
  } catch (...) {
    // Frees the engine when sizing its buffers threw; if new itself threw, the pointer is still
    // null and delete does nothing.
    delete engine;
    return nullptr;
  }
}

void key_tempo_destroy(KeyTempoEngine* engine) noexcept { delete engine; }

void key_tempo_set_transpose(KeyTempoEngine* e, float semitones, float tonality_limit) noexcept {
  const float octaves = semitones / 12.0f;
  e->frequency_multiplier = static_cast<float>(std::pow(2.0, static_cast<double>(octaves)));
  // With 24 semitones the multiplier is 4, so a limit of 0.2 is stored as 0.1. NaN fails the
  // comparison and gets 1.0 like zero and negative limits.
  e->tonality_limit = tonality_limit > 0.0f ? tonality_limit / std::sqrt(e->frequency_multiplier) : 1.0f;
}

std::int32_t key_tempo_latency(const KeyTempoEngine* e) noexcept { return e->block; }

// Both ring positions stay where they are, since a zeroed ring reads the same from any position.
void key_tempo_reset(KeyTempoEngine* e) noexcept {
  e->frames.clear();
  std::fill(e->history.begin(), e->history.end(), 0.0f);
  std::fill(e->band_states.begin(), e->band_states.end(), BandState{});
  e->previous_input_offset = -1;
  e->silence_frames = 0;
}

void key_tempo_process(KeyTempoEngine* e, const float* const* inputs, std::int32_t n_in,
                       float* const* outputs, std::int32_t n_out) noexcept {
  n_in = std::max(0, n_in);
  n_out = std::max(0, n_out);

  float energy = 0.0f;
  for (int c = 0; c < e->channels; ++c) {
    for (int j = 0; j < n_in; ++j) {
      const float x = clean(inputs[c][j]);
      energy += x * x;
    }
  }
  if (energy >= 1e-15f) {
    e->silence_frames = 0;
    e->fresh_silence = true;
  } else if (e->silence_frames < 2 * e->block) {
    const long long count = static_cast<long long>(e->silence_frames) + n_in;
    e->silence_frames = static_cast<std::int32_t>(std::min<long long>(count, std::numeric_limits<std::int32_t>::max()));
  } else {
    // The band states are cleared once per silence, so that sound returning later does not build
    // on old spectra.
    if (e->fresh_silence) {
      e->fresh_silence = false;
      std::fill(e->band_states.begin(), e->band_states.end(), BandState{});
    }
    for (int c = 0; c < e->channels; ++c) {
      // The near-silent input is repeated to fill n_out, or zeros are written if there is none.
      for (int i = 0; i < n_out; ++i) outputs[c][i] = n_in > 0 ? clean(inputs[c][i % n_in]) : 0.0f;
    }
    store_history(*e, inputs, n_in);
    return;
  }

  e->block_inputs = inputs;
  e->block_in = n_in;
  e->block_out = n_out;
  // Each pass copies out all that is final before asking for another frame, because making a frame
  // clears ring slots that may still hold another channel's unread output.
  for (int i = 0; i < n_out;) {
    e->frames.fill_until(i, [e](int first_output) { process_frame(*e, first_output); });
    // Everything up to the valid-until index is final: the next frame starts after it.
    const int end = std::min(n_out, e->frames.valid_until() + 1);
    for (int c = 0; c < e->channels; ++c) {
      for (int k = i; k < end; ++k) outputs[c][k] = e->frames.ring_sample(c, k);
    }
    i = end;
  }
  e->block_inputs = nullptr;
  store_history(*e, inputs, n_in);
  e->frames.advance(n_out);
  // Rebases the offset to the next block's start. At equal 1,024-frame blocks, a frame at -5,292
  // becomes -6,316; the next one, at output 299, starts at -4,993, a step of exactly 1,323.
  e->previous_input_offset -= n_in;
}

// Moves only the positions, not the stored sound, so it suits an engine whose rings are still
// empty.
void key_tempo_set_positions_for_test(KeyTempoEngine* e, std::uint64_t history_position, std::uint64_t ring_position) {
  e->history_position = history_position;
  e->frames.set_position_for_test(ring_position);
}

}  // namespace lvx::audio
