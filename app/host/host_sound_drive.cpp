// A measuring run, not part of the suite: the host's sound on the test sound server with
// a stand-in player (tools/stand-in-player/spotify, named in LVX_STAND_IN_PLAYER), and
// what the speakers play in each mode, at which level, over many starts and stops, and
// when the engine's sound begins after a start. Prints the figures.
// Run, with LVX_STAND_IN_PLAYER=$PWD/tools/stand-in-player/spotify in the environment:
//   tools/with-test-services.sh build/test/app/host/host_sound_drive

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "app/host/host.h"
#include "app/host/sound.h"
#include "audio/system/sound_system.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/process_churn.h"
#include "tests/support/host/host_rig.h"

namespace lvx {
namespace {

using namespace std::chrono_literals;

// Amplitudes by channel and frequency in Hz: 441 and 882 as they are without a key change, 495 and
// 990 for the same tones two semitones higher. The rms values cover the whole channel, whatever
// its frequencies.
struct Tones {
  float left441 = 0, left882 = 0, right441 = 0, right882 = 0;
  float left495 = 0, right990 = 0, left_rms = 0, right_rms = 0;
};

// Measures one frequency in one channel of interleaved stereo by turning each sample against a
// rotating unit vector and summing. A sine of amplitude 0.5 over 22,000 frames sums to about
// 5,500, and 2 * 5,500 / 22,000 gives 0.5 back. This is exact only when whole periods fit into the
// samples, and x must hold at least one frame.
double amplitude(const std::vector<float>& x, int channel, double hz, int rate) {
  std::complex<double> sum = 0;
  const std::size_t n = x.size() / 2;
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<double>(x[2 * i + channel]) *
           std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
  return 2.0 * std::abs(sum) / static_cast<double>(n);
}

// One second of the default sink's monitor.
Tones record_speakers() {
  // parec would record without end; timeout stops it after 4 s, which closes the pipe and ends the
  // read loop below. Each call therefore takes about four seconds.
  FILE* pipe = popen("timeout 4 parec -d test_sink.monitor --format=float32le --rate=44100 --channels=2 --raw", "r");
  std::vector<float> all;
  float buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, sizeof(float), 4096, pipe)) > 0) all.insert(all.end(), buffer, buffer + n);
  pclose(pipe);
  // With LVX_DRIVE_DUMP set to a folder, the raw samples are kept there too. The counter is
  // static, so the recordings of one run become 0.raw, 1.raw and so on.
  if (const char* dump = std::getenv("LVX_DRIVE_DUMP")) {
    static int serial = 0;
    FILE* out = std::fopen((std::string(dump) + "/" + std::to_string(serial++) + ".raw").c_str(), "wb");
    std::fwrite(all.data(), sizeof(float), all.size(), out);
    std::fclose(out);
  }
  // The last second, whole periods of both tones.
  const std::size_t frames = 22'000;  // whole periods of both tones
  // A recording that is too short gives all zeros and prints like silence; the start loop in
  // Explore counts it as a silent start.
  if (all.size() < 2 * frames) return {};
  // Only the end is measured, which leaves out whatever the recording caught while it was
  // starting.
  std::vector<float> tail(all.end() - static_cast<std::ptrdiff_t>(2 * frames), all.end());
  Tones t{static_cast<float>(amplitude(tail, 0, 441, 44'100)), static_cast<float>(amplitude(tail, 0, 882, 44'100)),
          static_cast<float>(amplitude(tail, 1, 441, 44'100)), static_cast<float>(amplitude(tail, 1, 882, 44'100))};
  // Two semitones up is a factor of about 1.1225, which takes 441 Hz to 495 and 882 Hz to 990.
  // About 246.9 periods of the first fit into the tail, not a whole number, so a tiny reading here
  // does not prove a shifted tone.
  const double up = std::pow(2.0, 2.0 / 12);
  t.left495 = static_cast<float>(amplitude(tail, 0, 441 * up, 44'100));
  t.right990 = static_cast<float>(amplitude(tail, 1, 882 * up, 44'100));
  double l = 0, r = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    l += tail[2 * i] * tail[2 * i];
    r += tail[2 * i + 1] * tail[2 * i + 1];
  }
  t.left_rms = static_cast<float>(std::sqrt(l / frames));
  t.right_rms = static_cast<float>(std::sqrt(r / frames));
  return t;
}

void print(const char* what, const Tones& t) {
  std::printf("%-28s L441 %.3f L882 %.3f R441 %.3f R882 %.3f L495 %.3f R990 %.3f rms %.3f %.3f\n", what, t.left441,
              t.left882, t.right441, t.right882, t.left495, t.right990, t.left_rms, t.right_rms);
  // Flushed at once so these lines keep their place among the output of the commands the tests
  // run, which write to the same terminal or file by themselves.
  std::fflush(stdout);
}

TEST(HostSoundDrive, Explore) {
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no sound server";
  const char* player_path = std::getenv("LVX_STAND_IN_PLAYER");
  if (player_path == nullptr) GTEST_SKIP() << "no stand-in player";
  const pid_t player = fork();
  // The child becomes the player. If execl fails it must leave through _exit, or a second copy of
  // the test program would run on from here.
  if (player == 0) {
    execl(player_path, "spotify", nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(1500ms);

  LinuxPlatform linux_platform;
  const Platform platform = linux_platform.platform();
  audio::EngineSoundSystem sound(platform);
  testing::CallLog log;
  testing::FakeStoredFiles files;
  testing::FakePlayer media(platform.clock, log);
  auto spotify = std::make_shared<testing::FakeSpotifyClient>(log);
  // The watcher is null here, so nothing in this run may call party_busy or wheel_spin, which use
  // it unchecked. The services hold plain references to sound, files and media, which are declared
  // before the host so that they outlive it.
  HostServices services{sound,
                        files,
                        media,
                        spotify,
                        std::make_shared<testing::NoLyrics>(),
                        [](std::shared_ptr<LyricsCache>) -> std::unique_ptr<NowPlayingWatcher> { return nullptr; },
                        nullptr,
                        PlayerProgram{}};
  auto host = create_host(platform, std::move(services), "/tmp/lvx-host-sound-drive");
  // change_settings applies the levels itself, but returns early when nothing changed; the extra
  // apply_levels covers that case. A failed assertion in here leaves only the lambda, and the run
  // goes on.
  auto levels = [&](float master, float volume, float vocals) {
    ASSERT_TRUE(change_settings(*host, [&](const Settings& s) {
      Settings t = s;
      t.master = master;
      t.volume = volume;
      t.vocals = vocals;
      return t;
    }).ok());
    apply_levels(*host);
  };
  // Waits at most 400 * 25 ms, ten seconds, and then returns without a word, so a caller that
  // cares must ask sound_status again.
  auto wait_ready = [&] {
    for (int i = 0; i < 400 && !sound_status(*host); ++i) std::this_thread::sleep_for(25ms);
  };
  levels(0.8f, 0.5f, 0.4f);
  std::this_thread::sleep_for(500ms);
  print("no engine, master 0.8", record_speakers());
  for (float vocals : {0.0f, 0.5f, 1.0f}) {
    levels(0.8f, 0.5f, vocals);
    set_mode(*host, VocalMode::Classic);
    wait_ready();
    std::this_thread::sleep_for(1000ms);
    print(("classic vocals " + std::to_string(vocals)).c_str(), record_speakers());
  }
  // Key and tempo are changed together, then each alone, so an odd figure can be put down to one
  // of them. With key 2 the columns to watch are L495 and R990, with key 0 L441 and R882.
  set_tuning(*host, 2, 0.9f);
  std::this_thread::sleep_for(1500ms);
  print("classic key 2 tempo 0.9", record_speakers());
  set_tuning(*host, 0, 0.9f);
  std::this_thread::sleep_for(1500ms);
  print("classic key 0 tempo 0.9", record_speakers());
  set_tuning(*host, 2, 1.0f);
  std::this_thread::sleep_for(1500ms);
  print("classic key 2 tempo 1", record_speakers());
  set_tuning(*host, 0, 1.0f);
  set_mode(*host, VocalMode::Ai);
  wait_ready();
  std::this_thread::sleep_for(1500ms);
  print("ai vocals 1", record_speakers());
  set_mode(*host, VocalMode::Off);
  std::this_thread::sleep_for(500ms);
  print("off again", record_speakers());
  int silent = 0;
  // Twenty starts unless LVX_DRIVE_STARTS says otherwise; text that is not a number counts as 0
  // and skips the loop.
  const int starts = std::getenv("LVX_DRIVE_STARTS") ? std::atoi(std::getenv("LVX_DRIVE_STARTS")) : 20;
  for (int i = 0; i < starts; ++i) {
    // Rounds go in pairs: an even one starts classic from off, the odd one after it restarts the
    // running sound and then switches off. Both ways of starting are thus measured equally often
    // when the count is even.
    if (i % 2 == 1) {
      restart_sound(*host);
    } else {
      set_mode(*host, VocalMode::Classic);
    }
    wait_ready();
    std::this_thread::sleep_for(800ms);
    const Tones t = record_speakers();
    auto st = sound_status(*host);
    std::printf("start %2d: ", i);
    print(st ? "ready" : "not ready", t);
    // Silence is judged by the left 441 Hz tone alone, with 0.05 as the limit.
    if (t.left441 < 0.05f) ++silent;
    if (i % 2 == 1) set_mode(*host, VocalMode::Off);
  }
  std::printf("silent starts %d of %d\n", silent, starts);
  std::this_thread::sleep_for(500ms);
  print("off at the end", record_speakers());
  // The signal has to come before waitpid, which would otherwise wait for a player that keeps
  // running. Waiting also clears the ended child from the process table.
  kill(player, SIGTERM);
  waitpid(player, nullptr, 0);
}

// The player's stream on the server: its index, or -1.
int player_input() {
  // Takes the first stream in the server's list, so the index is the player's as long as its
  // stream comes first.
  FILE* pipe = popen("pactl list short sink-inputs | awk '{print $1}' | head -1", "r");
  int index = -1;
  // With no stream listed there is no number to read, and the index goes back to -1.
  if (pipe && std::fscanf(pipe, "%d", &index) != 1) index = -1;
  if (pipe) pclose(pipe);
  return index;
}

TEST(HostSoundDrive, Onset) {
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no sound server";
  const char* player_path = std::getenv("LVX_STAND_IN_PLAYER");
  if (player_path == nullptr) GTEST_SKIP() << "no stand-in player";
  const pid_t player = fork();
  if (player == 0) {
    execl(player_path, "spotify", nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(1500ms);
  LinuxPlatform linux_platform;
  const Platform platform = linux_platform.platform();
  audio::EngineSoundSystem sound(platform);
  testing::CallLog log;
  testing::FakeStoredFiles files;
  testing::FakePlayer media(platform.clock, log);
  auto spotify = std::make_shared<testing::FakeSpotifyClient>(log);
  HostServices services{sound,
                        files,
                        media,
                        spotify,
                        std::make_shared<testing::NoLyrics>(),
                        [](std::shared_ptr<LyricsCache>) -> std::unique_ptr<NowPlayingWatcher> { return nullptr; },
                        nullptr,
                        PlayerProgram{}};
  auto host = create_host(platform, std::move(services), "/tmp/lvx-host-sound-drive");
  for (int i = 0; i < 4; ++i) {
    // Two recordings run in the background. The first takes the speakers for 5 s; the second waits
    // 0.5 s, looks up the first sink that is not test_sink, and records that for 4.5 s, so both
    // end at about the same time. The closing sleep lets the first one run for 0.3 s before the
    // engine is started.
    std::system("(timeout 5 parec -d test_sink.monitor --format=float32le --rate=44100 --channels=2 --raw > /tmp/lvx-drive-out.raw) & "
                "(sleep 0.5; s=$(pactl list short sinks | awk '{print $2}' | grep -v test_sink | head -1); "
                "timeout 4.5 parec -d $s.monitor --format=float32le --rate=44100 --channels=2 --raw > /tmp/lvx-drive-capture.raw) & sleep 0.3");
    const auto t0 = std::chrono::steady_clock::now();
    set_mode(*host, VocalMode::Classic);
    const auto t1 = std::chrono::steady_clock::now();
    while (!sound_status(*host)) std::this_thread::sleep_for(5ms);
    // t1 marks the return of set_mode and t2 the first status seen, to within the 5 ms between
    // looks.
    const auto t2 = std::chrono::steady_clock::now();
    // Thirty looks 100 ms apart cover the first 3 s after the engine is ready. The sleep comes
    // before the lock, so engine_mutex is held only to read and print the status.
    for (int k = 0; k < 30; ++k) {
      std::this_thread::sleep_for(100ms);
      std::lock_guard lock(host->engine_mutex);
      const auto st = host->engine.engine->status();
      std::printf("  %.1f s: onsets %llu dropouts %llu level %.4f behind %.0f ms loading %d\n", 0.1 * (k + 1),
                  static_cast<unsigned long long>(st.unparked_onsets), static_cast<unsigned long long>(st.dropouts),
                  st.output_level, st.behind_ms, st.loading ? 1 : 0);
    }
    // With the 3 s above this makes 5 s since the start, on top of the 0.3 s before it, so both
    // recordings have ended before onset.py reads them.
    std::this_thread::sleep_for(2s);
    std::printf("start took %.3f s, ready after %.3f s (recording began 0.3 s before, the capture's 0.5 s after)\n",
                std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t0).count());
    std::fflush(stdout);
    std::system("python3 tools/stand-in-player/onset.py /tmp/lvx-drive-out.raw /tmp/lvx-drive-capture.raw");
    // Back to off, so the next round again measures a start with no engine running.
    set_mode(*host, VocalMode::Off);
    std::this_thread::sleep_for(1s);
  }
  kill(player, SIGTERM);
  waitpid(player, nullptr, 0);
}

TEST(HostSoundDrive, ClassicForMinutesWhileProcessesChurnAndTheUserSetsThePlayer) {
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no sound server";
  const char* player_path = std::getenv("LVX_STAND_IN_PLAYER");
  if (player_path == nullptr) GTEST_SKIP() << "no stand-in player";
  const pid_t player = fork();
  if (player == 0) {
    execl(player_path, "spotify", nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(1500ms);
  LinuxPlatform linux_platform;
  const Platform platform = linux_platform.platform();
  audio::EngineSoundSystem sound(platform);
  testing::CallLog log;
  testing::FakeStoredFiles files;
  testing::FakePlayer media(platform.clock, log);
  auto spotify = std::make_shared<testing::FakeSpotifyClient>(log);
  HostServices services{sound,
                        files,
                        media,
                        spotify,
                        std::make_shared<testing::NoLyrics>(),
                        [](std::shared_ptr<LyricsCache>) -> std::unique_ptr<NowPlayingWatcher> { return nullptr; },
                        nullptr,
                        PlayerProgram{}};
  auto host = create_host(platform, std::move(services), "/tmp/lvx-host-sound-drive");
  ASSERT_TRUE(change_settings(*host, [&](const Settings& s) {
    Settings t = s;
    t.master = 0.8f;
    t.volume = 1.0f;
    t.vocals = 1.0f;
    return t;
  }).ok());
  apply_levels(*host);
  set_mode(*host, VocalMode::Classic);
  test::ProcessChurn churn;
  // One minute unless LVX_DRIVE_SECONDS gives another length.
  const int seconds = std::getenv("LVX_DRIVE_SECONDS") ? std::atoi(std::getenv("LVX_DRIVE_SECONDS")) : 60;
  int problems = 0;
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_for(1s);
    // Locked anew each second, after the sleep, so the handle cannot be swapped while it is read
    // and the host is not held up in between. A second without an engine is passed over. Problems
    // are counted per look: one that lasts five seconds adds about five.
    std::lock_guard lock(host->engine_mutex);
    if (host->engine.engine) {
      auto st = host->engine.engine->status();
      if (st.problem) {
        ++problems;
        std::printf("second %d: problem %s\n", i, audio::problem_text(*st.problem).c_str());
      }
    }
  }
  print("after the churn", record_speakers());
  // Sets the player's volume from outside the host, as a user would in a mixer, while classic is
  // still running. The next recordings and the final listing show what becomes of that 0.5, first
  // in classic and then after switching off.
  const std::string set = "pactl set-sink-input-volume " + std::to_string(player_input()) + " 0.5";
  std::system(set.c_str());
  std::this_thread::sleep_for(1500ms);
  print("player set to 0.5 by the user", record_speakers());
  set_mode(*host, VocalMode::Off);
  std::this_thread::sleep_for(500ms);
  print("off, the user's 0.5 kept", record_speakers());
  std::system("pactl list sink-inputs | grep -E 'Sink:|Volume: front'");
  std::printf("problems %d in %d s\n", problems, seconds);
  kill(player, SIGTERM);
  waitpid(player, nullptr, 0);
}

}  // namespace
}  // namespace lvx
