#pragma once
// The engine handle: starts an engine's four threads (watcher, capture, separator,
// render) around one shared state, reads its status and stores the party host's levels.
// Releasing the handle stops and joins the threads.
//
// Threads: start_engine and the destructor on any party host thread (they take long);
// status and the setters from any thread at any time, lock-free but for the problem copy.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/api/sound_services.h"
#include "audio/engine/engine_shared.h"
#include "audio/io/processes.h"
#include "audio/io/sessions.h"
#include "audio/separator/onnx_runtime.h"
#include "common/clock.h"
#include "platform/sound_devices.h"

namespace lvx::audio {

// Starts a thread running `body`, or fails when the system cannot make one.
using ThreadStarter = std::function<Result<std::thread>(std::function<void()> body)>;
Result<std::thread> start_system_thread(std::function<void()> body);

// What the engine's threads use of the platform.
struct EngineEnv {
  SoundDevices& devices;
  ProcessLister processes;
  Clock& clock;
  std::function<Status()> start_com;
  OnnxSetup onnx;
  ThreadStarter start_thread = start_system_thread;
  // What the player was last given, shared with the idle calls; none: nothing remembered.
  GivenLevel* given = nullptr;
};

// The one line that tells why an engine's (or a microphone's) sound stopped: the problem,
// with the error or the fault that lay behind it. Each thread notes its own failure
// before the problem is set; the first thread to end after the problem logs it.
class StopLog {
 public:
  static constexpr std::size_t kThreads = 4;
  explicit StopLog(std::string what) : what_(std::move(what)) {}
  // Runs `body` as thread `index`, noting the error it returns or what it throws (which
  // goes on to the caller).
  Status run_noted(std::size_t index, const std::function<Status()>& body);
  // Logs `problem` once, with the noted failure behind it when one led to it.
  void log_once(const std::optional<ProblemKind>& problem);

 private:
  void note(std::size_t index, ProblemKind kind, std::string detail);
  std::string what_;
  struct Noted {
    std::optional<ProblemKind> kind;
    std::string detail;
  };
  Noted noted_[kThreads];                     // each written by its own thread, once
  std::atomic<bool> has_[kThreads] = {};      // published after the write
  std::atomic<bool> logged_{false};
};

struct EngineConfig {
  std::filesystem::path models_dir;
  std::optional<std::string> output;
  float master = 1.0f;
  EngineMode mode = EngineMode::AiStandard;
};

class Engine final : public EngineHandle {
 public:
  ~Engine() override;  // stop_engine
  EngineStatus status() const override;
  void set_tuning(std::int32_t key_semitones, float tempo) override;
  void set_vocals(float level) override;
  void set_music_level(float level) override;
  void set_master(float level) override;
  void next_generation() override;

  EngineShared& shared() { return *shared_; }

 private:
  friend Result<std::unique_ptr<Engine>> start_engine(const EngineEnv& env, const std::string& exe_name,
                                                      const EngineConfig& config, float vocals, float music_level);
  Engine() = default;
  std::shared_ptr<EngineShared> shared_;
  std::shared_ptr<CaptureRing> capture_;
  std::shared_ptr<SeparatedRing> separated_;
  std::vector<std::thread> threads_;  // watcher, capture, separator, render
};

// SpotifyClosed when no main process of that name runs; no thread is started then.
Result<std::unique_ptr<Engine>> start_engine(const EngineEnv& env, const std::string& exe_name,
                                             const EngineConfig& config, float vocals, float music_level);

EngineStatus engine_status(const EngineShared& shared);

}  // namespace lvx::audio
