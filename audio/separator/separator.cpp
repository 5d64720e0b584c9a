/*
 * Extracts the voice from stereo sound with one of two AI models and runs the loops that move
 * frames from the capture ring to the separated ring. A loop collects frames into chunks, a
 * sliding window hands full windows to the separator, and the separator goes through a forward
 * transform, the model and an inverse transform. The standard model answers with masks for the
 * mix, the large one with finished spectra. Stop flag, player level, readiness and timing are
 * shared with other threads through atomics, while a generation number on the frames keeps sound
 * from before and after a change apart.
 */
#include "audio/separator/separator.h"

#include <chrono>
#include <cmath>
#include <string>
#include <system_error>

namespace lvx::audio {
namespace {

constexpr int kStandardFrames = 1'100;
constexpr int kStandardBins = 1'025;
// Bins times channels times frames times the two parts of a complex number: 1,025 * 2 * 1,100 * 2
// = 4,510,000 floats.
constexpr std::size_t kStandardValues = std::size_t{kStandardBins} * 2 * kStandardFrames * 2;
constexpr int kLargeFrames = 476;
constexpr int kLargeBins = 2'049;
constexpr std::size_t kLargeLength = 486'400;
constexpr std::size_t kLargePlane = std::size_t{kLargeBins} * kLargeFrames;
// One plane holds 2,049 * 476 = 975,324 values. The input has a real and an imaginary plane for
// each channel; the output has four such groups, one per stem.
constexpr std::size_t kLargeInputValues = 4 * kLargePlane;
constexpr std::size_t kLargeOutputValues = 16 * kLargePlane;
constexpr std::size_t kChunkFrames = 22'050;

Error too_few_values(const char* name, std::size_t got, std::size_t needed) {
  return Error("the AI model answered with " + std::to_string(got) + " values in \"" + name + "\" where " +
               std::to_string(needed) + " are needed");
}

}  // namespace

// The input buffer is sized once for the chosen model and refilled for each window, so one
// Separator must not process two windows at the same time.
Separator::Separator(ModelKind kind, std::unique_ptr<OnnxRuntime::Session> session, Stft stft)
    : kind_(kind),
      session_(std::move(session)),
      stft_(std::move(stft)),
      input_(kind == ModelKind::Standard ? kStandardValues : kLargeInputValues, 0.0f) {}

Result<std::unique_ptr<Separator>> load_separator(const std::filesystem::path& models_dir, EngineMode mode,
                                                  const OnnxSetup& onnx) {
  // Any mode other than AiStandard selects the large model.
  const ModelKind kind = mode == EngineMode::AiStandard ? ModelKind::Standard : ModelKind::Large;
  const std::filesystem::path path = models_dir / (kind == ModelKind::Standard ? kStandardModelFile : kLargeModelFile);
  std::error_code ec;
  // The error_code form does not throw, and a path that cannot be examined is reported as missing.
  // Checking first avoids loading the runtime when there is no model to run.
  if (!std::filesystem::exists(path, ec)) return problem_error(ProblemKind::ai_missing());

  LVX_TRY_ASSIGN(OnnxRuntime * runtime, OnnxRuntime::get(onnx));
  LVX_TRY_ASSIGN(auto session, runtime->open_session(path.string(), onnx.provider));
  LVX_TRY_ASSIGN(Stft stft, kind == ModelKind::Standard ? standard_stft() : large_stft());
  return std::make_unique<Separator>(kind, std::move(session), std::move(stft));
}

Result<StereoWindow> Separator::separate_chunk(const StereoWindow& window) {
  if (window.left.size() != kSeparatorWindowFrames || window.right.size() != kSeparatorWindowFrames) {
    return Error("expected a window of " + std::to_string(kSeparatorWindowFrames) + " samples per channel");
  }
  return kind_ == ModelKind::Standard ? separate_standard(window) : separate_large(window);
}

// Multiplies the mix's spectrum by the model's complex masks in place, so the mix's own spectra
// become the voice's and no second pair is needed.
Result<StereoWindow> Separator::separate_standard(const StereoWindow& window) {
  LVX_TRY_ASSIGN(auto spectra, stft_forward_stereo(stft_, window, kStandardFrames));
  Spectrum* channels[2] = {&spectra.first, &spectra.second};
  // "stft_repr": (bin, channel interleaved) x frame x (real, imaginary).
  for (int b = 0; b < kStandardBins; ++b) {
    for (int c = 0; c < 2; ++c) {
      const Complex32* s = channels[c]->data();
      // The spectrum is stored frame by frame, the model wants it bin by bin with the channels
      // alternating. Bin 3 of the right channel is row 7, which starts at 7 * 1,100 * 2 = 15,400.
      float* row = input_.data() + static_cast<std::size_t>(2 * b + c) * kStandardFrames * 2;
      for (int k = 0; k < kStandardFrames; ++k) {
        const Complex32 v = s[static_cast<std::size_t>(k) * kStandardBins + b];
        row[2 * k] = v.re;
        row[2 * k + 1] = v.im;
      }
    }
  }
  const auto started = std::chrono::steady_clock::now();
  LVX_TRY(session_->run("stft_repr", input_.data(), input_.size(), {1, 2 * kStandardBins, kStandardFrames, 2}, "masks",
                        [&](const float* masks, std::size_t count) -> Status {
                          // Taken first in the callback, so the time covers the model run but not
                          // the work on its answer.
                          last_model_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
                          // A longer answer is accepted; a shorter one is refused before the loops
                          // can read past its end.
                          if (count < kStandardValues) return too_few_values("masks", count, kStandardValues);
                          for (int b = 0; b < kStandardBins; ++b) {
                            for (int c = 0; c < 2; ++c) {
                              Complex32* s = channels[c]->data();
                              const float* row = masks + static_cast<std::size_t>(2 * b + c) * kStandardFrames * 2;
                              for (int k = 0; k < kStandardFrames; ++k) {
                                Complex32& v = s[static_cast<std::size_t>(k) * kStandardBins + b];
                                v = v * Complex32{row[2 * k], row[2 * k + 1]};
                              }
                            }
                          }
                          return {};
                        }));
  return stft_inverse_stereo(stft_, std::move(spectra.first), std::move(spectra.second));
}

// Normalises both channels with one common mean and deviation, which keeps their balance, and
// replaces the mix's spectra with those the model gives for the voice.
Result<StereoWindow> Separator::separate_large(const StereoWindow& window) {
  const std::size_t n = window.left.size() + window.right.size();
  double sum = 0.0;
  for (const auto* ch : {&window.left, &window.right}) {
    for (float x : *ch) sum += x;
  }
  const double mean = sum / static_cast<double>(n ? n : 1);
  double squares = 0.0;
  for (const auto* ch : {&window.left, &window.right}) {
    for (float x : *ch) squares += (x - mean) * (x - mean);
  }
  float deviation = static_cast<float>(std::sqrt(squares / static_cast<double>(n ? n : 1)));
  // Silence would otherwise divide by zero. Writing the test as a negation also catches a NaN
  // deviation, for which every comparison is false.
  if (!(deviation > 1e-4f)) deviation = 1e-4f;
  const float mean_f = static_cast<float>(mean);

  auto normalise = [&](const std::vector<float>& channel) {
    // The transform gets a fixed length: a shorter channel is followed by zeros, a longer one is
    // cut.
    std::vector<float> out(kLargeLength, 0.0f);
    const std::size_t used = std::min(channel.size(), kLargeLength);
    for (std::size_t i = 0; i < used; ++i) out[i] = (channel[i] - mean_f) / deviation;
    return out;
  };
  LVX_TRY_ASSIGN(Spectrum left, stft_forward(stft_, normalise(window.left), kLargeFrames));
  LVX_TRY_ASSIGN(Spectrum right, stft_forward(stft_, normalise(window.right), kLargeFrames));

  // "mix_spec": channel (left re, left im, right re, right im) x bin x frame.
  for (int b = 0; b < kLargeBins; ++b) {
    for (int k = 0; k < kLargeFrames; ++k) {
      // Within a plane the frames of one bin lie side by side, so bin 2 at frame 5 is at 2 * 476 +
      // 5 = 957. In the spectrum the same point is at 5 * 2,049 + 2 = 10,247.
      const std::size_t at = static_cast<std::size_t>(b) * kLargeFrames + k;
      const Complex32 l = left[static_cast<std::size_t>(k) * kLargeBins + b];
      const Complex32 r = right[static_cast<std::size_t>(k) * kLargeBins + b];
      input_[at] = l.re;
      input_[kLargePlane + at] = l.im;
      input_[2 * kLargePlane + at] = r.re;
      input_[3 * kLargePlane + at] = r.im;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  LVX_TRY(session_->run("mix_spec", input_.data(), input_.size(), {1, 4, kLargeBins, kLargeFrames}, "stems_spec",
                        [&](const float* stems, std::size_t count) -> Status {
                          last_model_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
                          if (count < kLargeOutputValues) return too_few_values("stems_spec", count, kLargeOutputValues);
                          // The fourth stem (channels 12 to 15) is the voice.
                          for (int b = 0; b < kLargeBins; ++b) {
                            for (int k = 0; k < kLargeFrames; ++k) {
                              const std::size_t at = static_cast<std::size_t>(b) * kLargeFrames + k;
                              const std::size_t bin = static_cast<std::size_t>(k) * kLargeBins + b;
                              left[bin] = {stems[12 * kLargePlane + at], stems[13 * kLargePlane + at]};
                              right[bin] = {stems[14 * kLargePlane + at], stems[15 * kLargePlane + at]};
                            }
                          }
                          return {};
                        }));
  LVX_TRY_ASSIGN(StereoWindow estimate, stft_inverse_stereo(stft_, std::move(left), std::move(right)));
  for (auto* ch : {&estimate.left, &estimate.right}) {
    // The model saw samples divided by the deviation, so its answer is scaled back: with a
    // deviation of 0.2, 0.5 becomes 0.1.
    for (float& x : *ch) x *= deviation;
  }
  return estimate;
}

Status separation_loop(std::unique_ptr<ChunkSeparator> separator, CaptureRing& capture, SeparatedRing& separated,
                       EngineShared& shared, Clock& clock) {
  // Runs the model once on silence before ready is set, so a model that cannot run ends the loop
  // here, and the cost of a first run does not fall on real sound.
  LVX_TRY(separator->separate_chunk(StereoWindow{std::vector<float>(kSeparatorWindowFrames, 0.0f),
                                                 std::vector<float>(kSeparatorWindowFrames, 0.0f)}));
  SlidingWindow sliding = sliding_window_new(SlidingConfig{}, std::move(separator));

  std::uint32_t generation = shared.generation.load();
  std::vector<StereoFrame> chunk;
  chunk.reserve(kChunkFrames);
  shared.ready.store(true);

  while (!shared.stop.load()) {
    std::optional<CaptureFrame> taken = capture.pop();
    if (!taken) {
      clock.sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const CaptureFrame frame = *taken;
    if (frame.generation != generation) {
      // Frames of another generation do not continue the old ones. The window and the partly
      // filled chunk are both emptied so that no chunk mixes the two.
      clear_sliding_window(sliding);
      chunk.clear();
      generation = frame.generation;
    }
    // Undo the parking and apply the player's own volume, so the model hears the song at
    // the level the user chose.
    const float gain = shared.spotify_level.load() / kParkedLevel;
    chunk.push_back({frame.left * gain, frame.right * gain});
    if (chunk.size() < kChunkFrames) continue;

    const MonoTime started = clock.now();
    // A failure here ends the loop with the error.
    LVX_TRY_ASSIGN(std::vector<SplitQuad> quads, slide_chunk(sliding, chunk));
    const auto took = clock.now() - started;
    shared.inference_ms.store(static_cast<float>(std::chrono::duration<double, std::milli>(took).count()));
    chunk.clear();

    const std::uint64_t newest = frame.position;
    // Positions are unsigned, so an early chunk is clamped to 0 instead of wrapping to a huge
    // number. The frames that come out are numbered upwards from this base.
    const std::uint64_t base = newest < kSeparatorPositionOffset ? 0 : newest - kSeparatorPositionOffset;
    // Takes the player's volume out again: a gain of 0.25 is undone by 4. At a gain of 0 the
    // factor is 0 and the frames are silent, which avoids a division by zero.
    const float back = gain > 0.0f ? 1.0f / gain : 0.0f;
    for (std::size_t i = 0; i < quads.size(); ++i) {
      const SplitQuad& q = quads[i];
      separated.push(SplitFrame{q.mix_left * back, q.mix_right * back, q.vocals_left * back, q.vocals_right * back,
                                base + i, generation});  // a full ring drops the frame
    }
  }
  return {};
}

// An error while loading returns before the loop starts, so ready is not set in that case.
Status separator_loop(const std::filesystem::path& models_dir, EngineMode mode, CaptureRing& capture,
                      SeparatedRing& separated, EngineShared& shared, const OnnxSetup& onnx, Clock& clock) {
  LVX_TRY_ASSIGN(std::unique_ptr<Separator> separator, load_separator(models_dir, mode, onnx));
  return separation_loop(std::move(separator), capture, separated, shared, clock);
}

// Forwards each frame as the mix with silent vocals, keeping its position and generation, so the
// consumer reads the same kind of frame without a model. An empty ring costs a sleep of 1 ms, and
// stop is looked at on every turn.
Status classic_pass_through(CaptureRing& capture, SeparatedRing& separated, EngineShared& shared, Clock& clock) {
  while (!shared.stop.load()) {
    std::optional<CaptureFrame> frame = capture.pop();
    if (!frame) {
      clock.sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    separated.push(SplitFrame{frame->left, frame->right, 0.0f, 0.0f, frame->position, frame->generation});
  }
  return {};
}

}  // namespace lvx::audio
