/*
 * Hands out engine, microphone and soundboard handles that make no sound: a handle writes what it
 * is told into a state object it shares with FakeSoundSystem, and a test reads that same object.
 * Starts, device queries and session calls go into the CallLog first and then take their scripted
 * failure or answer. Handles borrow the system's mutex and the log by reference, so they must be
 * destroyed before both. Engine and microphone states outlive their handles, which lets a test
 * inspect them after the stop.
 */
#include "tests/support/host/fake_sound.h"

#include <sstream>
#include <stdexcept>

namespace lvx::testing {
namespace {

// An unset device is written as "default", so a start in mode 0 without an output logs
// "start_engine mode=0 output=default".
std::string device_text(const std::optional<std::string>& device) { return device ? *device : "default"; }

class FakeEngine final : public EngineHandle {
 public:
  FakeEngine(std::shared_ptr<FakeEngineState> state, std::mutex& mutex, CallLog& log)
      : state_(std::move(state)), mutex_(mutex), log_(log) {}
  // Destroying the handle is the stop. The state is marked before the log entry is added, so
  // whoever finds stop_engine in the log also finds stopped set.
  ~FakeEngine() override {
    {
      std::lock_guard lock(mutex_);
      state_->stopped = true;
    }
    log_.add("stop_engine #" + std::to_string(state_->number));
  }
  EngineStatus status() const override {
    std::lock_guard lock(mutex_);
    return state_->status;
  }
  void set_tuning(std::int32_t key, float tempo) override {
    std::lock_guard lock(mutex_);
    state_->key = key;
    state_->tempo = tempo;
    // Counts calls, not changes: sending the same key and tempo twice adds two.
    ++state_->tunings;
  }
  void set_vocals(float level) override {
    std::lock_guard lock(mutex_);
    state_->vocals = level;
  }
  void set_music_level(float level) override {
    std::lock_guard lock(mutex_);
    state_->music = level;
  }
  void set_master(float level) override {
    std::lock_guard lock(mutex_);
    state_->master = level;
  }
  void next_generation() override {
    std::lock_guard lock(mutex_);
    ++state_->generation;
  }

 private:
  std::shared_ptr<FakeEngineState> state_;
  std::mutex& mutex_;
  CallLog& log_;
};

class FakeMic final : public MicHandle {
 public:
  FakeMic(std::shared_ptr<FakeMicState> state, std::mutex& mutex, CallLog& log)
      : state_(std::move(state)), mutex_(mutex), log_(log) {}
  ~FakeMic() override {
    {
      std::lock_guard lock(mutex_);
      state_->stopped = true;
    }
    log_.add("stop_mic " + state_->device);
  }
  MicStatus status() const override {
    std::lock_guard lock(mutex_);
    return state_->status;
  }
  void set_levels(const MicSettings& settings) override {
    std::lock_guard lock(mutex_);
    state_->settings = settings;
  }
  // Reading empties the peak: with 0.8 in the state the first call returns 0.8 and the next 0.0,
  // until a test writes a new value.
  float take_capture_peak() override {
    std::lock_guard lock(mutex_);
    return std::exchange(state_->capture_peak, 0.0f);
  }

 private:
  std::shared_ptr<FakeMicState> state_;
  std::mutex& mutex_;
  CallLog& log_;
};

class FakeBoard final : public Board {
 public:
  FakeBoard(std::shared_ptr<FakeBoardState> state, std::mutex& mutex, CallLog& log)
      : state_(std::move(state)), mutex_(mutex), log_(log) {}
  void set_output(std::optional<std::string> device) override {
    // Logged before the assignment below, since the move leaves device without a dependable value.
    log_.add("board set_output " + device_text(device));
    std::lock_guard lock(mutex_);
    state_->output = std::move(device);
  }
  void set_level(float level) override {
    std::lock_guard lock(mutex_);
    state_->level = level;
  }
  Status play(Jingle jingle) override {
    log_.add("board play " + std::to_string(static_cast<int>(jingle)));
    std::lock_guard lock(mutex_);
    // A refused jingle is in the log but not in played. The failure stays in force until a test
    // resets play_failure.
    if (state_->play_failure) return Error(*state_->play_failure);
    state_->played.push_back(jingle);
    return {};
  }
  void hush() override {
    log_.add("board hush");
    std::lock_guard lock(mutex_);
    ++state_->hushes;
  }

 private:
  std::shared_ptr<FakeBoardState> state_;
  std::mutex& mutex_;
  CallLog& log_;
};

}  // namespace

Result<std::unique_ptr<EngineHandle>> FakeSoundSystem::start_engine(const EngineStart& start) {
  std::function<void(const EngineStart&)> hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied under the lock and called without it, so it can script this same system,
    // say with set_new_engine_status, without locking the non-recursive mutex twice.
    hook = on_start_engine_;
  }
  std::ostringstream call;
  call << "start_engine mode=" << static_cast<int>(start.mode) << " output=" << device_text(start.output);
  log_.add(call.str());
  if (hook) hook(start);
  std::lock_guard lock(mutex_);
  // Failures are taken after the hook has run, so one queued by the hook hits this very start. A
  // failed start uses up one entry and leaves no state behind: one queued failure and two starts
  // give an error, then engine number 1.
  if (!engine_failures_.empty()) {
    Error failure = std::move(engine_failures_.front());
    engine_failures_.pop_front();
    return failure;
  }
  auto state = std::make_shared<FakeEngineState>();
  state->number = static_cast<int>(engines_.size()) + 1;
  state->start = start;
  state->status = new_status_;
  // The three levels begin at what the start asked for; key and tempo stay at 0 and 1.0 until the
  // first set_tuning.
  state->vocals = start.vocals;
  state->music = start.music;
  state->master = start.master;
  engines_.push_back(state);
  return std::unique_ptr<EngineHandle>(std::make_unique<FakeEngine>(state, mutex_, log_));
}

Result<std::unique_ptr<MicHandle>> FakeSoundSystem::start_mic(std::string_view device, std::optional<std::string> output,
                                                               const MicSettings& settings) {
  log_.add("start_mic " + std::string(device));
  std::lock_guard lock(mutex_);
  // Unlike an engine failure this one is not used up, so the device keeps failing. The map's
  // std::less<> lets find take the string_view without building a string.
  if (auto it = mic_failures_.find(device); it != mic_failures_.end()) return it->second;
  auto state = std::make_shared<FakeMicState>();
  state->device = std::string(device);
  state->output = std::move(output);
  state->settings = settings;
  mics_.push_back(state);
  return std::unique_ptr<MicHandle>(std::make_unique<FakeMic>(state, mutex_, log_));
}

// The system has a single board state. Starting again overwrites output and level but keeps
// played, hushes and play_failure, and an older handle still writes to the same state.
std::unique_ptr<Board> FakeSoundSystem::start_board(std::optional<std::string> output, float level) {
  log_.add("start_board " + device_text(output));
  std::lock_guard lock(mutex_);
  board_->output = std::move(output);
  board_->level = level;
  return std::make_unique<FakeBoard>(board_, mutex_, log_);
}

// The exchange clears the flag under the lock, so of two threads calling together just one throws.
// Callers log first, which keeps the throwing call on record, and call this before locking mutex_,
// which it takes itself.
void FakeSoundSystem::maybe_throw() {
  bool throw_now = false;
  {
    std::lock_guard lock(mutex_);
    throw_now = std::exchange(throw_next_, false);
  }
  if (throw_now) throw std::runtime_error("the device went away mid-call");
}

Result<std::vector<std::string>> FakeSoundSystem::capture_device_names() {
  log_.add("capture_device_names");
  maybe_throw();
  std::lock_guard lock(mutex_);
  return capture_names_;
}

Result<std::vector<std::string>> FakeSoundSystem::output_device_names() {
  log_.add("output_device_names");
  maybe_throw();
  std::lock_guard lock(mutex_);
  return output_names_;
}

Status FakeSoundSystem::mute_process_sessions(std::string_view program, bool mute) {
  log_.add("mute " + std::string(program) + (mute ? " on" : " off"));
  maybe_throw();
  std::lock_guard lock(mutex_);
  // Shared by mute, unpark and volume. It is read after a pending throw and stays set for later
  // calls.
  if (session_failure_) return Error(*session_failure_);
  return {};
}

Status FakeSoundSystem::unpark_spotify_sessions(std::string_view program) {
  log_.add("unpark " + std::string(program));
  maybe_throw();
  std::lock_guard lock(mutex_);
  if (session_failure_) return Error(*session_failure_);
  return {};
}

Status FakeSoundSystem::set_spotify_volume(std::string_view program, float level) {
  std::ostringstream call;
  // The stream drops trailing zeros: level 0.5 for "spotify" logs "volume spotify 0.5", where
  // std::to_string would give 0.500000.
  call << "volume " << program << " " << level;
  log_.add(call.str());
  maybe_throw();
  std::lock_guard lock(mutex_);
  if (session_failure_) return Error(*session_failure_);
  return {};
}

void FakeSoundSystem::fail_next_engine(Error error) {
  std::lock_guard lock(mutex_);
  engine_failures_.push_back(std::move(error));
}

void FakeSoundSystem::on_start_engine(std::function<void(const EngineStart&)> hook) {
  std::lock_guard lock(mutex_);
  on_start_engine_ = std::move(hook);
}

void FakeSoundSystem::fail_mic(std::string device, Error error) {
  std::lock_guard lock(mutex_);
  mic_failures_.insert_or_assign(std::move(device), std::move(error));
}

// The names may also be an error, which capture_device_names then returns until this is called
// again.
void FakeSoundSystem::set_capture_names(Result<std::vector<std::string>> names) {
  std::lock_guard lock(mutex_);
  capture_names_ = std::move(names);
}

void FakeSoundSystem::set_output_names(Result<std::vector<std::string>> names) {
  std::lock_guard lock(mutex_);
  output_names_ = std::move(names);
}

void FakeSoundSystem::fail_sessions(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  session_failure_ = std::move(message);
}

// A flag and not a counter: two calls in a row still cause a single throw.
void FakeSoundSystem::throw_in_next_device_call() {
  std::lock_guard lock(mutex_);
  throw_next_ = true;
}

// Engines already started keep their own copy; change theirs through the shared state.
void FakeSoundSystem::set_new_engine_status(EngineStatus status) {
  std::lock_guard lock(mutex_);
  new_status_ = std::move(status);
}

// The vector is a copy but the states are shared. While handles are in use on other threads, read
// the fields under state_mutex(), the lock the handles write under.
std::vector<std::shared_ptr<FakeEngineState>> FakeSoundSystem::engines() const {
  std::lock_guard lock(mutex_);
  return engines_;
}

// Searches from the newest back and skips stopped engines: with #1 running and #2 stopped it
// returns #1. Null if none is running.
std::shared_ptr<FakeEngineState> FakeSoundSystem::running_engine() const {
  std::lock_guard lock(mutex_);
  for (auto it = engines_.rbegin(); it != engines_.rend(); ++it) {
    if (!(*it)->stopped) return *it;
  }
  return nullptr;
}

std::vector<std::shared_ptr<FakeMicState>> FakeSoundSystem::mics() const {
  std::lock_guard lock(mutex_);
  return mics_;
}

std::vector<std::shared_ptr<FakeMicState>> FakeSoundSystem::running_mics() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<FakeMicState>> out;
  for (const auto& mic : mics_) {
    if (!mic->stopped) out.push_back(mic);
  }
  return out;
}

}  // namespace lvx::testing
