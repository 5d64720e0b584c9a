#pragma once
// For the tests against the test script's sound server: a program posing as the player
// (the server's `pacat`, renamed by its stream properties) that plays a known signal on a
// given sink, and helpers to load sinks and read the server's lists.
//
// Threads: a TonePlayer feeds its program from a thread of its own; everything else runs
// on the test's thread.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc_stat.h"
#include "platform/sound_devices.h"

namespace lvx::test {

inline constexpr int kToneRateHz = 44'100;
inline constexpr int kTonePeriodFrames = 100;  // 441 Hz, exactly periodic at the rate
inline constexpr double kToneHz = static_cast<double>(kToneRateHz) / kTonePeriodFrames;

// One period of the tone at `level`, as the player's float samples.
inline std::vector<float> tone_period(float level) {
  std::vector<float> period(kTonePeriodFrames);
  for (int i = 0; i < kTonePeriodFrames; ++i)
    period[static_cast<std::size_t>(i)] =
        static_cast<float>(level * std::sin(2 * std::numbers::pi * i / kTonePeriodFrames));
  return period;
}

// The output of a command, or none when it failed.
inline std::optional<std::string> command_output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Loads a null sink; its module index, or none.
inline std::optional<int> load_null_sink(const std::string& name, const std::string& format, int rate_hz) {
  auto out = command_output("pactl load-module module-null-sink sink_name=" + name + " format=" + format +
                            " rate=" + std::to_string(rate_hz) + " channels=2");
  if (!out) return std::nullopt;
  return std::atoi(out->c_str());
}

inline void unload_module(int module) {
  (void)command_output("pactl unload-module " + std::to_string(module));
}

// The rows of `pactl list short WHAT` split at tabs.
inline std::vector<std::vector<std::string>> short_list(const std::string& what) {
  std::vector<std::vector<std::string>> rows;
  auto out = command_output("pactl list short " + what);
  if (!out) return rows;
  std::size_t at = 0;
  while (at < out->size()) {
    const std::size_t end = out->find('\n', at);
    const std::string line = out->substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out->size() : end + 1;
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
      const std::size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

// The parent of a process, or 0 when it is gone.
inline pid_t parent_pid(pid_t pid) {
  return static_cast<pid_t>(proc_parent(static_cast<std::uint32_t>(pid)).value_or(0));
}

// The session the server lists for a child of a process, waiting up to 3 s for it.
inline std::optional<std::uint64_t> session_of_child(SoundDevices& devices, pid_t parent) {
  for (int i = 0; i < 300; ++i) {
    auto list = devices.sessions();
    if (list.ok())
      for (const auto& s : list.value().sessions)
        if (s.pid != 0 && parent_pid(static_cast<pid_t>(s.pid)) == parent) return s.id;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// The session the server lists for a process, waiting up to 3 s for it to appear.
inline std::optional<std::uint64_t> session_of(SoundDevices& devices, pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    auto list = devices.sessions();
    if (list.ok())
      for (const auto& s : list.value().sessions)
        if (s.pid == static_cast<std::uint32_t>(pid)) return s.id;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// The name of the sink a sink input plays on, or "" when it is not there.
inline std::string sink_of_input(std::uint64_t input) {
  std::string sink_index;
  for (const auto& row : short_list("sink-inputs"))
    if (row.size() > 1 && row[0] == std::to_string(input)) sink_index = row[1];
  for (const auto& row : short_list("sinks"))
    if (row.size() > 1 && row[0] == sink_index) return row[1];
  return "";
}

inline bool any_sink_named_like(const std::string& part) {
  for (const auto& row : short_list("sinks"))
    if (row.size() > 1 && row[1].find(part) != std::string::npos) return true;
  return false;
}

// A known signal: the sample of a channel at a frame.
using TestSignal = std::function<float(std::uint64_t frame, int channel)>;

// The tone on both channels, exactly periodic.
inline TestSignal tone_signal(float level) {
  return [period = tone_period(level)](std::uint64_t frame, int) { return period[frame % period.size()]; };
}

// Noise without a period, below about 2 kHz, the same on both channels: its
// cross-correlation has one clear peak.
inline TestSignal noise_signal(float level, int rate_hz = kToneRateHz) {
  struct State {
    std::uint64_t next = 0;
    std::uint32_t seed = 12345;
    float low = 0.0f, lower = 0.0f;
  };
  auto state = std::make_shared<State>();
  const float a = static_cast<float>(1.0 - std::exp(-2 * std::numbers::pi * 2'000.0 / rate_hz));
  // Frames are asked for in order, each channel once.
  return [state, level, a](std::uint64_t frame, int channel) {
    while (state->next <= frame) {
      state->seed = state->seed * 1664525u + 1013904223u;
      const float white = static_cast<float>(state->seed >> 8) / 16777216.0f - 0.5f;
      state->low += (white - state->low) * a;
      state->lower += (state->low - state->lower) * a;
      ++state->next;
    }
    (void)channel;
    return level * 4.0f * state->lower;
  };
}

// 441 Hz on the left at `left` and 882 Hz on the right at `right`: which channel went
// where shows in the output's two tones.
inline TestSignal two_tone_signal(float left, float right) {
  return [l = tone_period(left), r = tone_period(right)](std::uint64_t frame, int channel) {
    if (channel == 0) return l[frame % l.size()];
    if (channel == 1) return r[(2 * frame) % r.size()];
    return 0.0f;
  };
}

// The complex amplitude of the tone with `period` frames in x[0], x[stride], ... over
// whole periods: its magnitude is the tone's level, and the phases of two channels show
// whether one is the other inverted.
inline std::complex<double> tone_at(const float* x, std::size_t frames, std::size_t stride, int period) {
  frames -= frames % static_cast<std::size_t>(period);
  if (frames == 0) return {};
  std::complex<double> sum;
  for (std::size_t i = 0; i < frames; ++i) {
    const double w = 2 * std::numbers::pi * static_cast<double>(i % static_cast<std::size_t>(period)) / period;
    sum += static_cast<double>(x[i * stride]) * std::complex<double>(std::sin(w), std::cos(w));
  }
  return sum * (2.0 / static_cast<double>(frames));
}

// The two tones of two_tone_signal in the first two channels of interleaved stereo, as
// [channel][tone], tone 0 the left one (441 Hz) and 1 the right one (882 Hz).
using FrontTones = std::array<std::array<std::complex<double>, 2>, 2>;
inline FrontTones front_tones(const float* stereo, std::size_t frames) {
  FrontTones t{};
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t k = 0; k < 2; ++k) t[c][k] = tone_at(stereo + c, frames, 2, k == 0 ? 100 : 50);
  return t;
}

// The first two channels of `seconds` of a capture stream with `channels` channels,
// interleaved (silent packets as zeros).
inline std::vector<float> read_front(CaptureStream& stream, int channels, double seconds) {
  const auto n = static_cast<std::size_t>(channels);
  std::vector<float> buffer(n * 48'000), front;
  const auto wanted = static_cast<std::size_t>(2 * seconds * kToneRateHz);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 5.0);
  while (front.size() < wanted && std::chrono::steady_clock::now() < give_up) {
    if (!stream.wait(std::chrono::milliseconds(1000))) continue;
    while (front.size() < wanted) {
      auto frames = stream.next_packet_frames();
      if (!frames.ok() || frames.value() == 0) break;
      auto packet = stream.read_packet(buffer);
      if (!packet.ok()) return front;
      for (std::size_t i = 0; i < packet.value().frames; ++i) {
        front.push_back(packet.value().silent ? 0.0f : buffer[i * n]);
        front.push_back(packet.value().silent ? 0.0f : buffer[i * n + 1]);
      }
    }
  }
  return front;
}

// How a stand-in plays: its channel count and, when given, its channel map in the
// server's own words ("front-right,front-left").
struct PlayerLayout {
  int channels = 2;
  std::string map;
  // The stream is played by a child the stand-in starts at go(), as a player starts a
  // helper process that plays.
  bool by_a_child = false;
};

// Plays `signal` on `sink` as the program `binary` (at `rate_hz`). With `wait_for_go` its
// process runs at once but opens its stream only at go(), to stand for a stream the
// player opens later.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, float level, const std::string& binary = "fake_player",
             bool wait_for_go = false)
      : TonePlayer(sink, tone_signal(level), binary, wait_for_go) {}
  TonePlayer(const std::string& sink, TestSignal signal, const std::string& binary, bool wait_for_go = false,
             int rate_hz = kToneRateHz, PlayerLayout layout = {}) {
    signal_ignore();
    int data[2], control[2];
    if (pipe(data) != 0 || pipe(control) != 0) return;
    const std::string device = "--device=" + sink;
    const std::string property = "--property=application.process.binary=" + binary;
    const std::string rate = "--rate=" + std::to_string(rate_hz);
    std::vector<std::string> args{"pacat", "--playback", device, "--raw", "--format=float32le", rate,
                                  "--channels=" + std::to_string(layout.channels), "--latency-msec=100", property};
    if (!layout.map.empty()) args.push_back("--channel-map=" + layout.map);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // its child ends with it
      dup2(data[0], 0);
      close(data[0]);
      close(data[1]);
      close(control[1]);
      if (wait_for_go || layout.by_a_child) {
        char go = 0;
        if (read(control[0], &go, 1) != 1) _exit(1);
      }
      close(control[0]);
      if (layout.by_a_child) {
        const pid_t child = fork();
        if (child == 0) {
          execvp("pacat", argv.data());
          _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        _exit(0);
      }
      execvp("pacat", argv.data());
      _exit(127);
    }
    close(data[0]);
    close(control[0]);
    control_ = control[1];
    if (!wait_for_go && !layout.by_a_child) go();
    writer_ = std::thread([this, fd = data[1], signal = std::move(signal), channels = layout.channels] {
      const auto n = static_cast<std::size_t>(channels);
      std::vector<float> chunk(n * 4'410);
      std::uint64_t frame = 0;
      while (!stop_.load()) {
        for (std::size_t i = 0; i < chunk.size() / n; ++i, ++frame)
          for (std::size_t c = 0; c < n; ++c) chunk[n * i + c] = signal(frame, static_cast<int>(c));
        if (write(fd, chunk.data(), chunk.size() * sizeof(float)) < 0) break;
      }
      close(fd);
    });
  }
  ~TonePlayer() {
    stop_.store(true);
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (writer_.joinable()) writer_.join();
    if (control_ >= 0) close(control_);
  }
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  void go() {
    if (control_ < 0) return;
    const char byte = 1;
    (void)!write(control_, &byte, 1);
    close(control_);
    control_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  static void signal_ignore() { signal(SIGPIPE, SIG_IGN); }  // the program may end before its feeder

  pid_t pid_ = -1;
  int control_ = -1;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

// How closely `x` follows the tone: the tone fitted at its best phase over whole periods,
// and the power of the fit against the power of what is left, in dB.
inline double tone_snr_db(const float* x, std::size_t frames, std::size_t stride = 1) {
  frames -= frames % kTonePeriodFrames;
  if (frames == 0) return 0;
  double c = 0, s = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double w = 2 * std::numbers::pi * static_cast<double>(i % kTonePeriodFrames) / kTonePeriodFrames;
    c += x[i * stride] * std::cos(w);
    s += x[i * stride] * std::sin(w);
  }
  c *= 2.0 / static_cast<double>(frames);
  s *= 2.0 / static_cast<double>(frames);
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double w = 2 * std::numbers::pi * static_cast<double>(i % kTonePeriodFrames) / kTonePeriodFrames;
    const double fit = c * std::cos(w) + s * std::sin(w);
    const double rest = x[i * stride] - fit;
    signal += fit * fit;
    noise += rest * rest;
  }
  if (noise == 0) return 300;
  return 10 * std::log10(signal / noise);
}

}  // namespace lvx::test
