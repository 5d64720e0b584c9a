/*
 * Starts and stops the engine's four threads and gives access to their shared state. start_engine
 * finds the player's process, makes the state and two rings, and starts one thread per body:
 * capture fills the first ring, the separator or the classic pass-through moves sound to the
 * second, and render plays it, while the watcher minds the player's volume. Each body runs inside
 * StopLog::run_noted, itself inside run_engine_thread, so the cause is noted before the problem is
 * set and can be logged after.
 */
#include "audio/io/engine.h"

#include <system_error>

#include "common/log.h"

#include "audio/io/capture.h"
#include "audio/io/render.h"
#include "audio/io/sessions.h"
#include "audio/separator/separator.h"

namespace lvx::audio {
namespace {

// Must equal the text run_engine_thread gives a thrown fault, because log_once compares the text
// of Other kinds too.
constexpr const char* kPanicText = "the sound engine panicked";

}  // namespace

// std::thread throws when the system cannot make a thread; as an Error, the failure lets
// start_engine stop what already runs.
Result<std::thread> start_system_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
}

void StopLog::note(std::size_t index, ProblemKind kind, std::string detail) {
  if (index >= kThreads || has_[index].load()) return;
  noted_[index] = Noted{std::move(kind), std::move(detail)};
  // Pairs with the acquire load in log_once: whoever sees the flag also sees the finished note.
  has_[index].store(true, std::memory_order_release);
}

// The fault is thrown on after noting, since run_engine_thread has to see it to set the problem.
Status StopLog::run_noted(std::size_t index, const std::function<Status()>& body) {
  try {
    Status result = body();
    if (!result.ok()) note(index, problem_from_error(result.error()), result.error().text());
    return result;
  } catch (const std::exception& e) {
    note(index, ProblemKind::other(kPanicText), e.what());
    throw;
  } catch (...) {
    note(index, ProblemKind::other(kPanicText), "an unknown fault");
    throw;
  }
}

// Without a problem the flag stays untouched, so a thread that ends well does not use up the one
// line. A thrown "boom" gives "the sound engine stopped: the sound engine panicked: boom", while
// the detail "loading: the AI model is not installed" already holds the problem's text and stands
// alone after the prefix.
void StopLog::log_once(const std::optional<ProblemKind>& problem) {
  if (!problem || logged_.exchange(true)) return;
  std::string line = what_ + ": " + problem_text(*problem);
  for (std::size_t i = 0; i < kThreads; ++i) {
    // When several threads fail, only a note matching the problem that won may explain it.
    if (!has_[i].load(std::memory_order_acquire) || noted_[i].kind != problem) continue;
    const std::string& detail = noted_[i].detail;
    // An error that names the problem in its own words is the whole line.
    if (detail.find(problem_text(*problem)) != std::string::npos) {
      line = what_ + ": " + detail;
    } else {
      line += ": " + detail;
    }
    break;
  }
  log_line(line);
}

Engine::~Engine() {
  // Set before any join, or the joins would wait for loops that have no reason to end.
  shared_->stop.store(true);
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

// Each value is loaded on its own while the threads run, so together they are not a snapshot of
// one instant.
EngineStatus engine_status(const EngineShared& s) {
  EngineStatus status;
  status.dropouts = s.dropouts.load();
  status.unparked_onsets = s.unparked_onsets.load();
  status.seconds_played = s.frames_played.load() / 44'100;
  status.output_level = s.output_level.load();
  status.loudness = s.loudness.load();
  const std::uint64_t behind = s.behind_frames.load();
  const std::uint64_t zeros = s.zero_run_frames.load();
  status.behind_ms = static_cast<float>(behind) * 1000.0f / 44'100.0f;
  // In a long silence the zero run can exceed the distance behind, and the unsigned difference
  // would wrap. With 13,230 frames behind and 4,410 zeros, behind_ms is 300 and this is 200.
  status.behind_sound_ms = static_cast<float>(behind > zeros ? behind - zeros : 0) * 1000.0f / 44'100.0f;
  status.effective_tempo = s.effective_tempo.load();
  status.inference_ms = s.inference_ms.load();
  status.loading = !s.ready.load();
  status.problem = s.problem();
  return status;
}

EngineStatus Engine::status() const { return engine_status(*shared_); }

// Unlike the levels below, key and tempo are stored as given, without a clamp.
void Engine::set_tuning(std::int32_t key_semitones, float tempo) {
  shared_->key.store(key_semitones);
  shared_->tempo.store(tempo);
}
void Engine::set_vocals(float level) { shared_->vocals.store(clamp_level(level)); }
void Engine::set_music_level(float level) { shared_->music_level.store(clamp_level(level)); }
void Engine::set_master(float level) { shared_->master.store(clamp_level(level)); }
// The capture thread raises this counter too, so it must be an atomic add, not a load and store.
void Engine::next_generation() { shared_->generation.fetch_add(1); }

Result<std::unique_ptr<Engine>> start_engine(const EngineEnv& env, const std::string& exe_name,
                                             const EngineConfig& config, float vocals, float music_level) {
  auto processes = env.processes();
  if (!processes.ok()) return std::move(processes).error();
  const auto main_pid = find_main_process(processes.value(), exe_name);
  if (!main_pid) return problem_error(ProblemKind::spotify_closed());

  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<Engine> engine(new Engine());
  engine->shared_ = std::make_shared<EngineShared>(config.mode, vocals, music_level, config.master);
  engine->capture_ = std::make_shared<CaptureRing>(kCaptureRingFrames);
  engine->separated_ = std::make_shared<SeparatedRing>(kSeparatedRingFrames);

  SessionContext sessions{env.devices, env.processes, env.given};
  // The bodies take pointers to the devices and clock rather than a reference to env, which may be
  // a temporary; the objects themselves must outlive the threads.
  SoundDevices* devices = &env.devices;
  Clock* clock = &env.clock;
  const auto start_com = env.start_com;
  auto shared = engine->shared_;
  auto capture = engine->capture_;
  auto separated = engine->separated_;
  // Taken once: processes the player starts later are not added to the capture.
  const auto tree = process_tree(*main_pid, processes.value());

  // Each body keeps the rings alive through its own references.
  std::vector<std::function<Status()>> bodies;
  bodies.emplace_back([sessions, exe_name, shared, clock] {
    return watch_spotify_volume(sessions, exe_name, *shared, *clock);
  });
  bodies.emplace_back([devices, tree, capture, shared, clock] {
    return capture_spotify(*devices, tree, *capture, *shared, *clock);
  });
  bodies.emplace_back([config, capture, separated, shared, clock, onnx = env.onnx] {
    if (config.mode == EngineMode::Classic) return classic_pass_through(*capture, *separated, *shared, *clock);
    return separator_loop(config.models_dir, config.mode, *capture, *separated, *shared, onnx, *clock);
  });
  bodies.emplace_back([config, devices, separated, shared, clock] {
    return render_loop(config.mode, config.output, *separated, *shared, *devices, *clock);
  });

  auto stop_log = std::make_shared<StopLog>("the sound engine stopped");
  // The index is also the thread's slot in StopLog, which ignores notes from kThreads upwards, so
  // a fifth body needs a larger kThreads.
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    auto thread = env.start_thread([shared, body = std::move(bodies[i]), start_com, stop_log, i] {
      run_engine_thread(shared, [&] { return stop_log->run_noted(i, body); }, start_com);
      // Runs after run_engine_thread has returned, when this thread's own failure, if any, has
      // been reported.
      stop_log->log_once(shared->problem());
    });
    if (!thread.ok()) {
      // Stop what runs; a watcher that ran has given the player back when it is joined.
      Error error = std::move(thread).error().with_context("could not start the sound engine");
      // Runs the destructor, which sets stop and joins the threads started so far before the error
      // is returned.
      engine.reset();
      return error;
    }
    engine->threads_.push_back(std::move(thread).value());
  }
  return engine;
}

}  // namespace lvx::audio
