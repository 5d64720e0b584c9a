#pragma once
// The soundboard: nine embedded jingles on an output stream of its own, opened only while
// something plays and closed after 5 s of silence. Several jingles sound at once; playing
// one that still sounds fades the older instance out over 50 ms and starts it again.
//
// Threads: one soundboard thread waits for commands and, while a stream is open, mixes in
// its period (board_mix); it takes commands there only without blocking (a try-lock:
// when a sender holds the queue, the commands wait for the next period). play, hush,
// set_output and set_level may be called from any thread. Decoding happens once per
// jingle, on the thread that first plays it, never on the soundboard thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio/api/sound_services.h"
#include "audio/sliding/sliding_window.h"  // StereoFrame
#include "platform/sound_devices.h"

namespace lvx::audio {

inline constexpr std::uint64_t kBoardFadeFrames = 2'205;
inline constexpr std::uint64_t kBoardIdleFrames = 220'500;

using JingleSound = std::vector<StereoFrame>;

// "not a sound file: ...", "the sound has the wrong format", or the decoder's error.
Result<std::shared_ptr<const JingleSound>> decode_jingle(std::span<const std::uint8_t> bytes);

// The decoded jingles, each decoded at most once and kept for the life of the program.
class JingleCache {
 public:
  Result<std::shared_ptr<const JingleSound>> get(Jingle jingle);
  int decodes() const { return decodes_.load(); }

 private:
  std::atomic<std::shared_ptr<const JingleSound>> slots_[kJingleCount];
  std::atomic<int> decodes_{0};
};

struct BoardPlay {
  std::shared_ptr<const JingleSound> sound;
  Jingle jingle;
};
struct BoardStop {};
struct BoardSetOutput {
  std::optional<std::string> name;
};
using BoardCommand = std::variant<BoardPlay, BoardStop, BoardSetOutput>;

struct BoardVoice {
  bool fading = false;
  std::uint64_t fade_left = 0;
  std::shared_ptr<const JingleSound> sound;
  std::uint64_t position = 0;
  Jingle jingle;
};

// The state of one open stream.
struct BoardMixer {
  std::vector<BoardVoice> voices;
  std::uint64_t idle = 0;
  std::atomic<bool> done{false};
  // Set by a SetOutput during the stream; the inner value may be the default (none).
  std::optional<std::optional<std::string>> pending_output;
};

// What a command does to the voices of an open stream.
void apply_board_command(BoardMixer& mixer, BoardCommand command);
// Sums the voices into `count` interleaved frames at `level`, advances and ends them.
void mix_board_voices(BoardMixer& mixer, float level, float* frames, std::size_t count);

class SoundBoard final : public Board {
 public:
  // Starts the soundboard thread; `devices` and `cache` must outlive the board.
  SoundBoard(SoundDevices& devices, JingleCache& cache, std::optional<std::string> output, float level,
             std::function<Status()> start_com);
  // Ends the thread (an open stream closes at its next period) and waits for it.
  ~SoundBoard() override;

  void set_output(std::optional<std::string> device) override;
  void set_level(float level) override;
  Status play(Jingle jingle) override;
  void hush() override;
  // Which output the thread uses now (none: the default); for tests.
  std::optional<std::string> output() const;
  bool streaming() const { return streaming_.load(); }

  // One period of `count` interleaved stereo frames; the soundboard thread's filler.
  void mix(BoardMixer& mixer, float* frames, std::size_t count);

 private:
  bool send(BoardCommand command);
  void loop();

  SoundDevices& devices_;
  JingleCache& cache_;
  std::function<Status()> start_com_;
  std::atomic<float> level_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<BoardCommand> queue_;  // guarded by mutex_
  bool closing_ = false;             // guarded by mutex_
  std::optional<std::string> output_;  // guarded by mutex_ (written by the thread)
  std::atomic<bool> alive_{true};
  std::atomic<bool> closing_flag_{false};
  std::atomic<bool> streaming_{false};
  std::thread thread_;
};

}  // namespace lvx::audio
