#pragma once
// The vocal separator: loads a neural separation model, runs it once on silence, declares
// the engine ready, and turns the captured sound, half a second at a time through the
// sliding window, into separated frames (the sound and its voice estimate, with capture
// position and stream generation). In classic mode it only forwards the frames.
//
// Threads: everything here runs on the engine's separator thread. It is the only consumer
// of the capture ring and the only producer of the separated ring; it reads `stop`,
// `generation` and `spotify_level` and writes `ready` and `inference_ms`. Loading
// allocates the model's buffers; each chunk allocates its spectra and estimate (half a
// second of sound per call, off the render thread).

#include <filesystem>
#include <memory>

#include "audio/engine/engine_shared.h"
#include "audio/separator/onnx_runtime.h"
#include "audio/sliding/sliding_window.h"
#include "audio/stft/stft.h"
#include "common/clock.h"
#include "common/result.h"

namespace lvx::audio {

enum class ModelKind { Standard, Large };

inline constexpr const char* kStandardModelFile = "duality_kara2_student_core_t1100.onnx";
inline constexpr const char* kLargeModelFile = "scnet-large.int8.onnx";

// The level at which the player's sessions are parked while an engine runs.
inline constexpr float kParkedLevel = 0.001f;
// The first frame handed back lies this many frames before the newest one.
inline constexpr std::uint64_t kSeparatorPositionOffset = 46'304;

class Separator final : public ChunkSeparator {
 public:
  Separator(ModelKind kind, std::unique_ptr<OnnxRuntime::Session> session, Stft stft);

  ModelKind kind() const { return kind_; }
  // The voice estimate of a window of 485,100 samples per channel.
  Result<StereoWindow> separate_chunk(const StereoWindow& window) override;
  // How long the model itself took in the last call, for the benchmarks.
  double last_model_ms() const { return last_model_ms_; }

 private:
  Result<StereoWindow> separate_standard(const StereoWindow& window);
  Result<StereoWindow> separate_large(const StereoWindow& window);

  ModelKind kind_;
  std::unique_ptr<OnnxRuntime::Session> session_;
  Stft stft_;
  std::vector<float> input_;  // the model's input tensor
  double last_model_ms_ = 0.0;
};

// AiMissing when the model file does not exist (and no runtime call is made); the
// runtime's errors; "could not load the AI model: ..." when the session cannot be made.
Result<std::unique_ptr<Separator>> load_separator(const std::filesystem::path& models_dir, EngineMode mode,
                                                  const OnnxSetup& onnx);

// The separator thread's body in the AI modes; success when `stop` ends it.
Status separator_loop(const std::filesystem::path& models_dir, EngineMode mode, CaptureRing& capture,
                      SeparatedRing& separated, EngineShared& shared, const OnnxSetup& onnx, Clock& clock);

// The loop after loading: warm-up, then chunks through the sliding window. Separate so
// that any ChunkSeparator can drive it.
Status separation_loop(std::unique_ptr<ChunkSeparator> separator, CaptureRing& capture, SeparatedRing& separated,
                       EngineShared& shared, Clock& clock);

// The separator thread's body in classic mode: frames forwarded with empty estimates.
Status classic_pass_through(CaptureRing& capture, SeparatedRing& separated, EngineShared& shared, Clock& clock);

}  // namespace lvx::audio
