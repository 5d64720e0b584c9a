/*
 * Turns the current input spectrum into output bands for a given time stretch and frequency map.
 * spectral_step fills the band energies and the band map, by way of pick_peaks and build_band_map
 * when the frequency multiplier isn't 1. It then predicts each band's output from the phase motion
 * between two inputs, and corrects those predictions bottom up from neighbouring bands. The stages
 * meet in the arrays of KeyTempoEngine, each reading what earlier ones left there, so their order
 * matters. Prediction energies, outputs and previous inputs also carry over from one call to the
 * next.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "audio/key_tempo/complex_pairs.h"
#include "audio/key_tempo/key_tempo_engine.h"

namespace lvx::audio {
namespace {

// Squared magnitudes at or below this count as having no usable phase. Added to a divisor, it
// keeps silent bands from dividing by zero.
constexpr float kTiny = 1e-15f;

// build_band_map stores two points at once as four floats, input_bin and gradient in turn, so a
// point must hold exactly these two.
static_assert(sizeof(BandMapPoint) == 2 * sizeof(float));

// The paired loads below take a band's input with its previous input, and its previous
// input with its output.
static_assert(offsetof(BandState, previous_input) == offsetof(BandState, input) + sizeof(Complex32));
static_assert(offsetof(BandState, output) == offsetof(BandState, previous_input) + sizeof(Complex32));

// Saturating float-to-int conversions; NaN gives 0.
int ceil_to_int(float x) {
  if (!(x == x)) return 0;
  const double c = std::ceil(static_cast<double>(x));
  // Clamped before the cast, since converting an out-of-range double to int is undefined. The work
  // is done in double because float can't hold 2147483647 exactly.
  return static_cast<int>(std::clamp(c, -2147483647.0, 2147483647.0));
}
int trunc_to_int(float x) {
  if (!(x == x)) return 0;
  const double t = std::trunc(static_cast<double>(x));
  return static_cast<int>(std::clamp(t, -2147483647.0, 2147483647.0));
}

// Where a fractional band position x falls: band i and the fraction f towards i + 1.
// False outside -1..bands, where every read is 0.
struct BandSpot {
  int i;
  float f;
};
bool spot_of(int bands, float x, BandSpot& spot) {
  // Written as a negated test so that NaN, which fails both comparisons, is turned away too.
  if (!(x >= -1.0f && x < static_cast<float>(bands))) return false;
  // floor(x) for x in -1..bands, without the library call.
  int i = static_cast<int>(x);
  // The cast rounds towards zero, which is one too high for negative fractions: -0.25 gives 0, is
  // corrected to -1, and f becomes 0.75.
  if (static_cast<float>(i) > x) --i;
  spot = {i, x - static_cast<float>(i)};
  return true;
}

// Linear read at a spot; bands outside 0..bands-1 count as 0.
template <class Get, class T>
T read_at(int bands, BandSpot spot, Get get, T zero) {
  // At the edges the read fades to zero instead of stopping short: at -0.25 it gives 0.75 of band
  // 0.
  const T lo = spot.i >= 0 ? get(spot.i) : zero;
  const T hi = spot.i + 1 < bands ? get(spot.i + 1) : zero;
  return (hi - lo) * spot.f + lo;
}

}  // namespace

// Leaves each band's energy per channel, the sum over the channels, and a blurred copy of that sum
// for pick_peaks to use as a local threshold. The blur is a one-pole smoother run down and then up
// the bands, twice, so that the lag of one direction is offset by the other.
void blur_band_energy(KeyTempoEngine& e, float smoothing) {
  for (int b = 0; b < e.bands; ++b) {
    float sum = 0.0f;
    for (int c = 0; c < e.channels; ++c) {
      BandState& s = e.band(c, b);
      s.energy = norm(s.input);
      sum += s.energy;
    }
    e.summed_energy[b] = sum;
    e.blurred_energy[b] = sum;
  }
  // A larger smoothing gives a wider blur: at 4, alpha is 1/3 and each band closes a third of the
  // gap.
  const float alpha = 1.0f / (1.0f + smoothing / 2.0f);
  // Carried across all four runs, so each run after the first starts from the value the last one
  // reached at that edge.
  float r = 0.0f;
  for (int pass = 0; pass < 2; ++pass) {
    for (int b = e.bands - 1; b >= 0; --b) {
      r += (e.blurred_energy[b] - r) * alpha;
      e.blurred_energy[b] = r;
    }
    for (int b = 0; b < e.bands; ++b) {
      r += (e.blurred_energy[b] - r) * alpha;
      e.blurred_energy[b] = r;
    }
  }
}

// Each run of bands whose summed energy exceeds the blurred one becomes a peak at its
// energy-weighted centre, paired with the position it should have in the output. Runs are found
// bottom up, so peaks are stored in rising input order, which build_band_map relies on when it
// joins neighbours.
void pick_peaks(KeyTempoEngine& e, float smoothing) {
  blur_band_energy(e, smoothing);
  e.peak_count = 0;
  const float n = static_cast<float>(e.frames.fft_size());
  const float mu = e.frequency_multiplier, limit = e.tonality_limit;
  int b = 0;
  while (b < e.bands) {
    // Strictly greater, so a silent spectrum yields no peaks and the map falls back to identity.
    // It also means total is above zero for a run that does start.
    if (!(e.summed_energy[b] > e.blurred_energy[b])) {
      ++b;
      continue;
    }
    float weighted = 0.0f, total = 0.0f;
    while (b < e.bands && e.summed_energy[b] > e.blurred_energy[b]) {
      weighted += static_cast<float>(b) * e.summed_energy[b];
      total += e.summed_energy[b];
      ++b;
    }
    // It has already failed the test, so it can be passed over. This may take b beyond bands,
    // which both loops allow for.
    ++b;  // the band that ended the run
    const float centre = weighted / total;
    // Band b is centred on (b + 0.5) / n cycles per sample, hence the half added here and taken
    // off again for the output bin.
    const float f = (centre + 0.5f) / n;
    // Up to the limit frequencies are multiplied; above it they are shifted by a constant, and the
    // two parts meet at the limit. With mu 2 and limit 0.1, 0.05 maps to 0.1 and 0.3 maps to 0.4.
    const float mapped = f > limit ? f - limit + mu * limit : mu * f;
    // Once the peak array is full, further runs are dropped and the last stored peak's shift
    // covers the bands above it.
    if (e.peak_count < e.peaks.size()) e.peaks[e.peak_count++] = {centre, n * mapped - 0.5f};
  }
}

// Gives each output band the input position to read and the local slope of that mapping. Bands
// below the first peak and above the last take that peak's constant shift. Between two peaks the
// shift glides from one to the other along r * r * (3 - 2r), whose slope is zero at both ends, so
// the gradient is 1 at the peaks.
void build_band_map(KeyTempoEngine& e) {
  const int bands = e.bands;
  auto set = [&](int b, float input_bin, float gradient) { e.band_map[b] = {input_bin, gradient}; };
  if (e.peak_count == 0) {
    for (int b = 0; b < bands; ++b) set(b, static_cast<float>(b), 1.0f);
    return;
  }
  const SpectralPeak first = e.peaks[0];
  for (int b = 0; b < std::min(bands, ceil_to_int(first.output_bin)); ++b) {
    set(b, static_cast<float>(b) + first.input_bin - first.output_bin, 1.0f);
  }
  for (std::size_t p = 0; p + 1 < e.peak_count; ++p) {
    const SpectralPeak lo = e.peaks[p], hi = e.peaks[p + 1];
    const float span = hi.output_bin - lo.output_bin;
    // How much the shift changes between the peaks. Input bins 10 and 20 going to 20 and 40 have
    // shifts -10 and -20, so d is -10 and span 20. Band 30 then has r 0.5, reads input 30 - 10 - 5
    // = 15, and has gradient 1 - 0.75 = 0.25.
    const float d = (hi.input_bin - hi.output_bin) - (lo.input_bin - lo.output_bin);
    const int end = std::min(bands, ceil_to_int(hi.output_bin));
    // A band enters the loops when it lies at or above lo.output_bin and below hi.output_bin, so
    // for finite peaks span is positive wherever it divides.
    int b = std::max(0, ceil_to_int(lo.output_bin));
    {
      // Four bands at a time, each lane with the scalar form's operations in its order.
      const __m128 lo_out = _mm_set1_ps(lo.output_bin), span4 = _mm_set1_ps(span), d4 = _mm_set1_ps(d);
      const __m128 offset = _mm_set1_ps(lo.input_bin - lo.output_bin);
      const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f), six = _mm_set1_ps(6.0f);
      for (; b + 3 < end; b += 4) {
        const __m128 fb = _mm_cvtepi32_ps(_mm_setr_epi32(b, b + 1, b + 2, b + 3));
        const __m128 r = _mm_div_ps(_mm_sub_ps(fb, lo_out), span4);
        const __m128 shape = _mm_mul_ps(_mm_mul_ps(r, r), _mm_sub_ps(three, _mm_mul_ps(two, r)));
        const __m128 input_bin = _mm_add_ps(_mm_add_ps(fb, offset), _mm_mul_ps(shape, d4));
        const __m128 slope = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(six, r), _mm_sub_ps(one, r)), d4);
        const __m128 gradient = _mm_add_ps(one, _mm_div_ps(slope, span4));
        // Interleaves the two vectors into input_bin, gradient pairs: this store fills points b
        // and b + 1, the next one b + 2 and b + 3.
        _mm_storeu_ps(&e.band_map[b].input_bin, _mm_unpacklo_ps(input_bin, gradient));
        _mm_storeu_ps(&e.band_map[b + 2].input_bin, _mm_unpackhi_ps(input_bin, gradient));
      }
    }
    // Finishes the up to three bands left over from the groups of four.
    for (; b < end; ++b) {
      const float r = (static_cast<float>(b) - lo.output_bin) / span;
      set(b, static_cast<float>(b) + (lo.input_bin - lo.output_bin) + r * r * (3.0f - 2.0f * r) * d,
          1.0f + 6.0f * r * (1.0f - r) * d / span);
    }
  }
  const SpectralPeak last = e.peaks[e.peak_count - 1];
  // Truncated rather than rounded up, so the band just under the last peak is overwritten with the
  // plain shift: for a peak at 7.4 that is band 7.
  for (int b = std::max(0, trunc_to_int(last.output_bin)); b < bands; ++b) {
    set(b, static_cast<float>(b) + last.input_bin - last.output_bin, 1.0f);
  }
}

// Predictions and outputs are rewritten on each call, while previous_input is turned and replaced
// just when new_spectrum is set.
void spectral_step(KeyTempoEngine& e, bool new_spectrum, float stretch) {
  const int bands = e.bands, channels = e.channels;
  const float n = static_cast<float>(e.frames.fft_size());
  const float interval = static_cast<float>(e.interval);

  const float t_max = std::max(0.5f, stretch);
  const bool random_stretch = t_max > 2.0f;
  // The range is centred on 2, so random stretches average 2: a stretch of 3 draws between 1 and
  // 3, one of 5 between -1 and 5.
  const float t_min = 4.0f - t_max;
  auto draw = [&]() {
    if (!random_stretch) return t_max;
    const float u = static_cast<float>(e.random() >> 8) * 5.9604645e-8f;  // 2^-24
    return u * (t_max - t_min) + t_min;
  };

  if (new_spectrum) {
    constexpr float kTwoPi = 6.28318530718f;
    // The phase a band's centre frequency gains over one interval: a0 for band 0, and da more for
    // each band above. With n 1024 and interval 256, a0 is a quarter of pi and da half of pi.
    const float a0 = (0.5f / n) * interval * kTwoPi;
    const float da = (1.5f / n - 0.5f / n) * interval * kTwoPi;
    Complex32 rot{std::cos(a0), std::sin(a0)};
    const Complex32 step{std::cos(da), std::sin(da)};
    for (int b = 0; b < bands; ++b) {
      const __m128 rot_re = _mm_set1_ps(rot.re), rot_im = _mm_set1_ps(rot.im);
      for (int c = 0; c < channels; ++c) {
        // The previous input and the output side by side.
        Complex32* both = &e.band(c, b).previous_input;
        // After this turn, input times the conjugate of previous_input holds just the motion that
        // departs from the centre frequency. The output has its own band's centre motion added,
        // which matters when the map reads from a different band.
        pairs::store(both, pairs::times(pairs::load(both), rot_re, rot_im));
      }
      rot = rot * step;
    }
  }

  const float smoothing = n / interval;
  const int long_step = static_cast<int>(std::round(smoothing));

  // Either branch must leave both energy and band_map filled, as the time prediction reads them.
  // In this one, pick_peaks sets the energies through blur_band_energy.
  if (!(e.frequency_multiplier == 1.0f)) {
    pick_peaks(e, smoothing);
    build_band_map(e);
  } else {
    for (int c = 0; c < channels; ++c) {
      for (int b = 0; b < bands; ++b) e.band(c, b).energy = norm(e.band(c, b).input);
    }
    for (int b = 0; b < bands; ++b) e.band_map[b] = {static_cast<float>(b), 1.0f};
  }

  // Time prediction: each band's output phase moves as the input's did over one interval.
  for (int c = 0; c < channels; ++c) {
    for (int b = 0; b < bands; ++b) {
      const BandMapPoint point = e.band_map[b];
      BandPrediction& pred = e.prediction(c, b);
      // Still the energy from the last call; it has to be taken before the new value overwrites
      // it.
      const float previous = pred.energy;
      // The three reads share one spot.
      BandSpot spot;
      Complex32 p{};
      const BandState* row = &e.band(c, 0);
      const float x = point.input_bin;
      if (x >= 0.0f && x < static_cast<float>(bands - 1)) {
        // Both neighbours inside: the same reads without the edge tests.
        const int i = static_cast<int>(x);
        const float f = x - static_cast<float>(i);
        const BandState& lo = row[i];
        const BandState& hi = row[i + 1];
        // Scaling by the gradient keeps the energy in proportion when a region is spread or
        // squeezed. Where the map runs backwards the gradient is negative and the band gets none:
        // peaks 10 apart moved 40 apart give 1 - 1.125 = -0.125 midway.
        pred.energy = ((hi.energy - lo.energy) * f + lo.energy) * std::max(0.0f, point.gradient);
        // The input and the previous input side by side.
        const __m128 lo2 = pairs::load(&lo.input), hi2 = pairs::load(&hi.input);
        const __m128 read = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(hi2, lo2), _mm_set1_ps(f)), lo2);
        pairs::store_apart(&pred.input, &p, read);
      } else if (spot_of(bands, x, spot)) {
        pred.energy = read_at(bands, spot, [row](int k) { return row[k].energy; }, 0.0f) *
                      std::max(0.0f, point.gradient);
        pred.input = read_at(bands, spot, [row](int k) { return row[k].input; }, Complex32{});
        p = read_at(bands, spot, [row](int k) { return row[k].previous_input; }, Complex32{});
      } else {
        pred.energy = 0.0f * std::max(0.0f, point.gradient);
        pred.input = Complex32{};
      }
      BandState& s = e.band(c, b);
      // Turns the old output by the input's phase change. Dividing by the larger of the two
      // energies keeps a sudden rise or fall in level from inflating the result. With no input in
      // reach, p is zero and so is the output.
      s.output = s.output * (pred.input * conj(p)) / (std::max(pred.energy, previous) + kTiny);
    }
  }

  // Frequency prediction: phases from the neighbours, bottom up; the loudest channel leads.
  // First what each band takes from the time-predicted bands and its own input, then the
  // pass that needs the new outputs below.
  for (int b = 0; b < bands; ++b) {
    int lead = 0;
    for (int c = 1; c < channels; ++c) {
      // Strictly greater, so on a tie the lower channel leads.
      if (e.prediction(c, b).energy > e.prediction(lead, b).energy) lead = c;
    }
    FrequencyTerms& terms = e.frequency_terms[b];
    terms.lead = lead;
    const BandPrediction lead_pred = e.prediction(lead, b);
    const float x = e.band_map[b].input_bin;
    const BandState* lead_row = &e.band(lead, 0);
    auto lead_input = [lead_row, bands](float at) {
      if (at >= 0.0f && at < static_cast<float>(bands - 1)) {
        const int i = static_cast<int>(at);
        const float f = at - static_cast<float>(i);
        return (lead_row[i + 1].input - lead_row[i].input) * f + lead_row[i].input;
      }
      BandSpot spot;
      if (!spot_of(bands, at, spot)) return Complex32{};
      return read_at(bands, spot, [lead_row](int k) { return lead_row[k].input; }, Complex32{});
    };
    // True when the near and far neighbours exist on both sides, so that all four terms are filled
    // here.
    if (b >= long_step && b > 0 && b < bands - long_step && b < bands - 1) {
      // One draw serves both the near and far neighbour on a side, so they agree on the stretch.
      // Every path draws t1 before t2, which keeps the random sequence the same whichever one
      // runs.
      const float t1 = draw();
      const float t2 = draw();
      const float x1 = e.band_map[b + 1].input_bin;
      const float xl = e.band_map[b + long_step].input_bin;
      // The input's phase change over t1 bands is applied across one output band, and that over
      // long_step * t1 across long_step bands. This is what stretches time: at 1.5 with long_step
      // 4, the reads lie 1.5 and 6 bands below x.
      const float below = x - t1, far_below = x - static_cast<float>(long_step) * t1;
      const float above = x1 - t2, far_above = xl - static_cast<float>(long_step) * t2;
      const float last = static_cast<float>(bands - 1);
      auto inside = [last](float at) { return at >= 0.0f && at < last; };
      if (inside(below) && inside(far_below) && inside(above) && inside(far_above)) {
        // The same terms as below, the near and far neighbour side by side.
        auto read_two = [lead_row](float p0, float p1) {
          const int i0 = static_cast<int>(p0), i1 = static_cast<int>(p1);
          const float f0 = p0 - static_cast<float>(i0), f1 = p1 - static_cast<float>(i1);
          const __m128 lo = pairs::load_apart(&lead_row[i0].input, &lead_row[i1].input);
          const __m128 hi = pairs::load_apart(&lead_row[i0 + 1].input, &lead_row[i1 + 1].input);
          return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(hi, lo), _mm_set_ps(f1, f1, f0, f0)), lo);
        };
        const __m128 lower = pairs::conj(read_two(below, far_below));
        pairs::store_apart(&terms.below, &terms.far_below,
                           pairs::times(lower, _mm_set1_ps(lead_pred.input.re), _mm_set1_ps(lead_pred.input.im)));
        // The upper terms work downwards: the phase step from this band up to the neighbour is
        // conjugated and applied to the neighbour's time-predicted output.
        const __m128 upper = pairs::conj(read_two(above, far_above));
        const __m128 inputs = pairs::load_apart(&e.prediction(lead, b + 1).input, &e.prediction(lead, b + long_step).input);
        const __m128 outputs = pairs::load_apart(&lead_row[b + 1].output, &lead_row[b + long_step].output);
        pairs::store_apart(&terms.above, &terms.far_above,
                           pairs::times(pairs::conj(pairs::times(upper, inputs)), outputs));
      } else {
        terms.below = lead_pred.input * conj(lead_input(below));
        terms.far_below = lead_pred.input * conj(lead_input(far_below));
        terms.above = lead_row[b + 1].output * conj(e.prediction(lead, b + 1).input * conj(lead_input(above)));
        terms.far_above = lead_row[b + long_step].output *
                          conj(e.prediction(lead, b + long_step).input * conj(lead_input(far_above)));
      }
      continue;
    }
    // Bands near the edges fill just the terms whose neighbours exist and leave the rest as they
    // were. The conditions must match those of the summing loop below, or it would add stale
    // terms.
    if (b > 0) {
      const float t1 = draw();
      terms.below = lead_pred.input * conj(lead_input(x - t1));
      if (b >= long_step) terms.far_below = lead_pred.input * conj(lead_input(x - static_cast<float>(long_step) * t1));
    }
    if (b < bands - 1) {
      const float t2 = draw();
      const float x1 = e.band_map[b + 1].input_bin;
      terms.above = lead_row[b + 1].output * conj(e.prediction(lead, b + 1).input * conj(lead_input(x1 - t2)));
      if (b < bands - long_step) {
        const float xl = e.band_map[b + long_step].input_bin;
        terms.far_above = lead_row[b + long_step].output *
                          conj(e.prediction(lead, b + long_step).input *
                               conj(lead_input(xl - static_cast<float>(long_step) * t2)));
      }
    }
  }
  for (int b = 0; b < bands; ++b) {
    const FrequencyTerms& terms = e.frequency_terms[b];
    const int lead = terms.lead;
    const BandPrediction lead_pred = e.prediction(lead, b);
    Complex32 phase{};
    if (b > 0) {
      // Bands below b already have their final outputs, so corrections travel upwards. This is why
      // the loop must run in rising order and can't be split over bands.
      phase += e.band(lead, b - 1).output * terms.below;
      if (b >= long_step) phase += e.band(lead, b - long_step).output * terms.far_below;
    }
    if (b < bands - 1) {
      phase += terms.above;
      if (b < bands - long_step) phase += terms.far_above;
    }
    float magnitude2;
    // When the neighbours cancel out or are silent, the band falls back to the phase of its own
    // input.
    if (norm(phase) <= kTiny) {
      phase = lead_pred.input;
      magnitude2 = norm(lead_pred.input) + kTiny;
    } else {
      magnitude2 = norm(phase);
    }
    // Keeps the direction of phase and sets its squared magnitude to the predicted energy: energy
    // 9 with magnitude2 4 scales a length of 2 by 1.5 to 3.
    const Complex32 lead_out = phase * std::sqrt(lead_pred.energy / magnitude2);
    e.band(lead, b).output = lead_out;
    for (int c = 0; c < channels; ++c) {
      if (c == lead) continue;
      const BandPrediction& pred = e.prediction(c, b);
      // The other channels keep their input phase offset from the lead, so the stereo image holds,
      // while each takes its magnitude from its own energy.
      Complex32 phi = lead_out * (pred.input * conj(lead_pred.input));
      float m2;
      if (norm(phi) <= kTiny) {
        phi = pred.input;
        m2 = norm(pred.input) + kTiny;
      } else {
        m2 = norm(phi);
      }
      e.band(c, b).output = phi * std::sqrt(pred.energy / m2);
    }
  }

  if (new_spectrum) {
    // Left to the end because the time prediction above still needs the older input.
    for (auto& s : e.band_states) s.previous_input = s.input;
  }
}

}  // namespace lvx::audio
