#pragma once
// A scripted sound system: engines, microphones and the soundboard as plain state a test
// can read and set, device lists and session calls that answer or fail on demand.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/api/sound_services.h"
#include "tests/support/host/call_log.h"

namespace lvx::testing {

using audio::Board;
using audio::EngineHandle;
using audio::EngineStart;
using audio::EngineStatus;
using audio::Jingle;
using audio::MicHandle;
using audio::MicSettings;
using audio::MicStatus;
using audio::SoundSystem;

struct FakeEngineState {
  int number = 0;  // 1 for the first engine started
  EngineStart start;
  EngineStatus status;  // what status() answers; ready and without a problem unless set
  std::int32_t key = 0;
  float tempo = 1.0f;
  float vocals = 0.0f;
  float music = 0.0f;
  float master = 0.0f;
  std::uint32_t generation = 0;
  int tunings = 0;  // set_tuning calls
  bool stopped = false;
};

struct FakeMicState {
  std::string device;
  std::optional<std::string> output;
  MicSettings settings;
  MicStatus status;
  float capture_peak = 0.0f;  // taken (and reset) by take_capture_peak
  bool stopped = false;
};

struct FakeBoardState {
  std::optional<std::string> output;
  float level = 0.0f;
  std::vector<Jingle> played;
  int hushes = 0;
  std::optional<std::string> play_failure;
};

class FakeSoundSystem final : public SoundSystem {
 public:
  explicit FakeSoundSystem(CallLog& log) : log_(log) {}

  Result<std::unique_ptr<EngineHandle>> start_engine(const EngineStart& start) override;
  Result<std::unique_ptr<MicHandle>> start_mic(std::string_view device, std::optional<std::string> output,
                                                const MicSettings& settings) override;
  std::unique_ptr<Board> start_board(std::optional<std::string> output, float level) override;
  Result<std::vector<std::string>> capture_device_names() override;
  Result<std::vector<std::string>> output_device_names() override;
  Status mute_process_sessions(std::string_view program, bool mute) override;
  Status unpark_spotify_sessions(std::string_view program) override;
  Status set_spotify_volume(std::string_view program, float level) override;

  // Scripting. The next engine starts fail with these errors, one each.
  void fail_next_engine(Error error);
  // Runs inside start_engine before it answers (to change settings during a start).
  void on_start_engine(std::function<void(const EngineStart&)> hook);
  void fail_mic(std::string device, Error error);
  void set_capture_names(Result<std::vector<std::string>> names);
  void set_output_names(Result<std::vector<std::string>> names);
  void fail_sessions(std::optional<std::string> message);
  // The next device or session call throws.
  void throw_in_next_device_call();
  // New engines answer with this status.
  void set_new_engine_status(EngineStatus status);

  std::vector<std::shared_ptr<FakeEngineState>> engines() const;
  std::shared_ptr<FakeEngineState> running_engine() const;  // the last started, if not stopped
  std::vector<std::shared_ptr<FakeMicState>> mics() const;
  std::vector<std::shared_ptr<FakeMicState>> running_mics() const;
  std::shared_ptr<FakeBoardState> board() const { return board_; }

  std::mutex& state_mutex() const { return mutex_; }

 private:
  void maybe_throw();

  CallLog& log_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeEngineState>> engines_;
  std::vector<std::shared_ptr<FakeMicState>> mics_;
  std::shared_ptr<FakeBoardState> board_ = std::make_shared<FakeBoardState>();
  std::deque<Error> engine_failures_;
  std::function<void(const EngineStart&)> on_start_engine_;
  std::map<std::string, Error, std::less<>> mic_failures_;
  Result<std::vector<std::string>> capture_names_ = std::vector<std::string>{};
  Result<std::vector<std::string>> output_names_ = std::vector<std::string>{};
  std::optional<std::string> session_failure_;
  bool throw_next_ = false;
  EngineStatus new_status_ = [] {
    EngineStatus s;
    s.loading = false;
    return s;
  }();
};

}  // namespace lvx::testing
