#pragma once
// The key-and-tempo engine: a pitch-shift and time-stretch processor behind a C-style
// interface over an opaque object. Each call reads n_in input frames per channel and
// writes exactly n_out output frames per channel; n_in / n_out is the tempo, the
// transposition set beforehand moves every frequency.
//
// configure/process/reset: creation sizes every buffer (the only allocation); process
// neither allocates, locks nor throws; reset forgets the sound but keeps the settings.
// Latency: key_tempo_latency() output frames (the block W, 5,292 at 44,100 Hz).
//
// Threads: no locks and no threads inside; one thread (the render thread) owns an engine
// and is the only caller. Nothing is thrown across this interface.

#include <cstdint>

namespace lvx::audio {

struct KeyTempoEngine;

// Null when an allocation fails ("no memory for the key and tempo" to the caller).
KeyTempoEngine* key_tempo_create(std::int32_t channels, float sample_rate_hz) noexcept;
// Null is ignored.
void key_tempo_destroy(KeyTempoEngine* engine) noexcept;

// Frequency multiplier 2^(semitones / 12). A positive tonality limit (a fraction of the
// sample rate) shifts frequencies above it by a fixed amount instead of multiplying them;
// 0, negative or NaN disables the limit.
void key_tempo_set_transpose(KeyTempoEngine* engine, float semitones, float tonality_limit) noexcept;

// inputs: one pointer per channel to n_in samples; outputs: one per channel to n_out.
// A sample that is not finite is taken as silence.
void key_tempo_process(KeyTempoEngine* engine, const float* const* inputs, std::int32_t n_in,
                       float* const* outputs, std::int32_t n_out) noexcept;

std::int32_t key_tempo_latency(const KeyTempoEngine* engine) noexcept;

// Forgets all sound (ring, spectra, history, band states); the transposition stays.
void key_tempo_reset(KeyTempoEngine* engine) noexcept;

}  // namespace lvx::audio
