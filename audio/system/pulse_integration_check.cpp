// The engine, a microphone and the soundboard against the test script's sound server. A
// program posing as the player plays known noise on one sink; the engine captures it alone,
// parks the player, and plays the result to the default sink, whose monitor the test
// records beside what the engine captured. Skipped when no sound server answers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <complex>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/board/board.h"
#include "audio/io/engine.h"
#include "audio/io/render.h"
#include "audio/io/sessions.h"
#include "audio/mic/mic.h"
#include "common/log.h"
#include "platform/linux/sound/pulse_sound.h"
#include "platform/linux/sound/pulse_test_player.h"

// The runtime keeps a few objects of its own until the process ends.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
#endif

namespace lvx::audio {
namespace {

namespace fs = std::filesystem;

// Without optimisation (the sanitizer build) the separator cannot keep up with real time.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool kSeparatesInRealTime = true;
#else
constexpr bool kSeparatesInRealTime = false;
#endif

// Channel 0 of two streams read side by side for `seconds` (at the first one's rate).
struct TwoRecordings {
  std::vector<float> first, second;
};
TwoRecordings record_both(CaptureStream& a, CaptureStream& b, int channels, double seconds, int rate_hz) {
  TwoRecordings out;
  std::vector<float> buffer(static_cast<std::size_t>(channels) * 48'000);
  auto drain = [&](CaptureStream& s, std::vector<float>& into) {
    while (true) {
      auto frames = s.next_packet_frames();
      if (!frames.ok() || frames.value() == 0) return;
      auto packet = s.read_packet(buffer);
      if (!packet.ok()) return;
      for (std::size_t i = 0; i < packet.value().frames; ++i)
        into.push_back(packet.value().silent ? 0.0f : buffer[i * static_cast<std::size_t>(channels)]);
    }
  };
  const auto wanted = static_cast<std::size_t>(seconds * rate_hz);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 5.0);
  while ((out.first.size() < wanted || out.second.size() < wanted) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    drain(a, out.first);
    drain(b, out.second);
  }
  return out;
}

// Where `out` best matches `ref` delayed: out[n] ≈ gain · ref[n − lag] over the window.
struct Match {
  std::size_t lag = 0;
  double correlation = 0;  // normalised, 1 for a perfect match
  double gain = 0;
};
Match match_at(const std::vector<float>& out, const std::vector<float>& ref, std::size_t from, std::size_t window,
               std::size_t lag) {
  double cross = 0, out_power = 0, ref_power = 0;
  for (std::size_t n = from; n < from + window; ++n) {
    const double o = out[n], r = ref[n - lag];
    cross += o * r;
    out_power += o * o;
    ref_power += r * r;
  }
  Match m;
  m.lag = lag;
  if (out_power > 0 && ref_power > 0) {
    m.correlation = cross / std::sqrt(out_power * ref_power);
    m.gain = cross / ref_power;
  }
  return m;
}
Match best_match(const std::vector<float>& out, const std::vector<float>& ref, std::size_t from, std::size_t window,
                 std::size_t lag_from, std::size_t lag_to) {
  lag_to = std::min(lag_to, from);
  Match best;
  // A short window on every fourth lag, then the whole window around the best.
  const std::size_t coarse = std::min<std::size_t>(window, 2'048);
  for (std::size_t lag = lag_from; lag <= lag_to; lag += 4) {
    const Match m = match_at(out, ref, from, coarse, lag);
    if (m.correlation > best.correlation) best = m;
  }
  const std::size_t centre = best.lag;
  best = {};
  for (std::size_t lag = centre > lag_from + 4 ? centre - 4 : lag_from; lag <= std::min(centre + 4, lag_to); ++lag) {
    const Match m = match_at(out, ref, from, window, lag);
    if (m.correlation > best.correlation) best = m;
  }
  return best;
}

std::string private_sink_monitor() {
  for (const auto& row : test::short_list("sinks"))
    if (row.size() > 1 && row[1].rfind("lvx_player_capture.", 0) == 0) return row[1] + ".monitor";
  return "";
}

struct PulseEngineTest : ::testing::Test {
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/lvx-models.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    models_ = pattern;
    const std::string command =
        std::string("/usr/bin/python3 '") + LVX_TEST_MODEL_SCRIPT + "' '" + models_.string() + "'";
    models_ok_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!models_.empty()) fs::remove_all(models_, ec);
  }
  void SetUp() override {
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no sound server";
    if (!pulse.devices(SoundDirection::Render).ok()) GTEST_SKIP() << "the sound server does not answer";
    // The engine and the soundboard play to the default output: make it the recorded sink.
    ASSERT_TRUE(test::command_output("pactl set-default-sink test_sink").has_value());
  }
  void TearDown() override {
    (void)test::command_output("pactl set-default-sink test_sink");
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) test::unload_module(*it);
  }
  bool load(const std::string& args) {
    auto out = test::command_output("pactl load-module " + args);
    if (out) modules.push_back(std::atoi(out->c_str()));
    return out.has_value();
  }
  std::optional<std::uint64_t> session_of(pid_t pid) { return test::session_of(pulse, pid); }
  EngineEnv env(pid_t player) {
    const auto pid = static_cast<std::uint32_t>(player);
    return EngineEnv{pulse,
                     [pid]() -> Result<std::vector<ProcessEntry>> {
                       return std::vector<ProcessEntry>{{"fake_player", pid, static_cast<std::uint32_t>(getpid())}};
                     },
                     system_clock(), [] { return Status{}; }, default_onnx_setup()};
  }

  PulseSoundDevices pulse;
  std::vector<int> modules;
  static inline fs::path models_;
  static inline bool models_ok_ = false;
};

struct EngineCase {
  const char* name;
  EngineMode mode;
  const char* model;  // the stand-in's folder
  float vocals;
  double gain;  // of the output over the parked capture, with the player at 0.5
  std::uint64_t target_frames;
};

// Classic with the voice kept passes the music through; the stand-in model calls half of
// everything the voice, so with the voice removed half remains.
TEST_F(PulseEngineTest, TheEnginePlaysThePlayersSoundAtItsTargetLatencyAndGivesItsLevelBack) {
  const EngineCase cases[] = {
      {"classic", EngineMode::Classic, "", 1.0f, 0.5 / kParkLevel, kClassicTargetLatencyFrames},
      {"AI", EngineMode::AiStandard, "half", 0.0f, 0.25 / kParkLevel, kAiTargetLatencyFrames},
      {"AI kept", EngineMode::AiStandard, "half", 1.0f, 0.5 / kParkLevel, kAiTargetLatencyFrames},
  };
  ASSERT_TRUE(models_ok_) << "the stand-in models could not be written";
  // An output at the engine's own rate: no resampler between the engine and the recording.
  ASSERT_TRUE(load("module-null-sink sink_name=test_out format=float32le rate=44100 channels=2"));
  ASSERT_TRUE(test::command_output("pactl set-default-sink test_out").has_value());
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mode != EngineMode::Classic && !kSeparatesInRealTime) {
      std::printf("%s: not in a build without optimisation\n", c.name);
      continue;
    }
    test::TonePlayer player("test_sink_b", test::noise_signal(0.5f), "fake_player");
    auto session = session_of(player.pid());
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(pulse.set_session_volume(*session, 0.5f).ok());  // the user's own level

    EngineConfig config;
    config.mode = c.mode;
    config.models_dir = models_ / c.model;
    config.output = std::nullopt;  // the default sink, test_out
    auto engine = start_engine(env(player.pid()), "fake_player", config, c.vocals, 1.0f);
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    auto& shared = engine.value()->shared();
    // Parked, loaded, and playing sound.
    for (int i = 0; i < 1'000 && !(shared.parked.load() && shared.output_level.load() > 0.0f); ++i) {
      ASSERT_EQ(engine.value()->status().problem, std::nullopt);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(shared.output_level.load(), 0.0f);
    EXPECT_NEAR(shared.spotify_level.load(), 0.5f, 1e-3f);

    const std::string reference = private_sink_monitor();
    ASSERT_FALSE(reference.empty());
    auto captured = pulse.open_capture(SoundDevice{reference, {}, {}}, StreamFormat{44'100, 2});
    auto played = pulse.open_capture(SoundDevice{"test_out.monitor", {}, {}}, StreamFormat{44'100, 2});
    ASSERT_TRUE(captured.ok() && played.ok());
    const auto before = engine.value()->status();
    const double latency_s = static_cast<double>(c.target_frames) / 44'100.0;
    const auto heard = record_both(*played.value(), *captured.value(), 2, latency_s + 1.6, 44'100);
    const auto after = engine.value()->status();
    EXPECT_EQ(after.problem, std::nullopt);
    EXPECT_EQ(after.dropouts, before.dropouts);
    EXPECT_EQ(after.unparked_onsets, before.unparked_onsets);

    // Windows along the recording find the capture at one lag (the drift control may move
    // it slowly), no less than the target and no more than the output's buffers beyond it.
    // Short windows, since the lag may move; a loaded machine may hold the output thread
    // up once, which the server fills with a gap.
    const std::size_t lag_max = c.target_frames + 26'460;  // + 0.6 s
    const std::size_t window = 1'024, spacing = 8'820;
    ASSERT_GE(std::min(heard.first.size(), heard.second.size()), lag_max + 5 * spacing);
    std::vector<std::size_t> lags;
    for (int w = 0; w < 5; ++w) {
      const std::size_t from = lag_max + static_cast<std::size_t>(w) * spacing;
      const Match m = best_match(heard.first, heard.second, from, window, 0, lag_max);
      std::printf("%s: window %d lag %zu frames (target %llu), correlation %.4f, gain %.1f\n", c.name, w, m.lag,
                  static_cast<unsigned long long>(c.target_frames), m.correlation, m.gain);
      if (m.correlation < 0.97) continue;
      lags.push_back(m.lag);
      EXPECT_NEAR(m.gain, c.gain, 0.03 * c.gain);
      EXPECT_GE(m.lag, c.target_frames);
      EXPECT_LE(m.lag, c.target_frames + 11'025);  // the output's own buffers and the model's time
    }
    ASSERT_GE(lags.size(), 4u);
    // One lag along the recording; a held-up output thread may move it by a few ms once,
    // which the drift control then keeps.
    EXPECT_LE(*std::max_element(lags.begin(), lags.end()) - *std::min_element(lags.begin(), lags.end()), 2'205u);

    engine.value().reset();
    EXPECT_NEAR(pulse.session_volume(*session).value(), 0.5f, 1e-3f);
    EXPECT_EQ(test::sink_of_input(*session), "test_sink_b");
    EXPECT_FALSE(test::any_sink_named_like("lvx_player_capture"));
  }
}

// An output sink of the stereo tests: where the player plays and the engine plays too.
struct StereoSink {
  const char* name;
  const char* format;
  int rate_hz;
  int channels;
};

// What the room hears of a player whose left plays 441 Hz at 0.5 and whose right plays
// 882 Hz at 0.2: a tone's level on each side, signed against the side it was played on.
struct SidesHeard {
  double left_tone_on_left = 0, left_tone_on_right = 0, right_tone_on_left = 0, right_tone_on_right = 0;
};

// The best of the tenth-of-a-second windows of a second's recording (a loaded machine may
// leave a gap in some): the one where each tone is loudest on its own side.
SidesHeard hear_sides(PulseSoundDevices& pulse, const StereoSink& sink) {
  auto rec = pulse.open_capture(SoundDevice{std::string(sink.name) + ".monitor", {}, {}},
                                StreamFormat{44'100, sink.channels});
  if (!rec.ok()) return {};
  const auto front = test::read_front(*rec.value(), sink.channels, 1.25);
  SidesHeard best;
  for (std::size_t from = 11'025; from + 4'400 <= front.size() / 2; from += 4'410) {
    const auto t = test::front_tones(front.data() + 2 * from, 4'400);
    auto signed_against = [](std::complex<double> x, std::complex<double> ref) {
      return std::abs(ref) > 0 ? std::real(x * std::conj(ref)) / std::abs(ref) : 0.0;
    };
    SidesHeard h{std::abs(t[0][0]), signed_against(t[1][0], t[0][0]), signed_against(t[0][1], t[1][1]),
                 std::abs(t[1][1])};
    if (h.left_tone_on_left + h.right_tone_on_right > best.left_tone_on_left + best.right_tone_on_right) best = h;
  }
  return best;
}

void expect_sides(const SidesHeard& h, double ll, double lr, double rl, double rr, const std::string& what) {
  std::printf("%s: left tone %.4f | %.4f, right tone %.4f | %.4f (wanted %.3f | %.3f, %.3f | %.3f)\n", what.c_str(),
              h.left_tone_on_left, h.left_tone_on_right, h.right_tone_on_left, h.right_tone_on_right, ll, lr, rl, rr);
  EXPECT_NEAR(h.left_tone_on_left, ll, 0.015) << what;
  EXPECT_NEAR(h.left_tone_on_right, lr, 0.015) << what;
  EXPECT_NEAR(h.right_tone_on_left, rl, 0.015) << what;
  EXPECT_NEAR(h.right_tone_on_right, rr, 0.015) << what;
}

// The player's two sides through the whole engine, on a float, a 16-bit and a 6-channel
// output: the player alone (no engine), then classic with the voice kept, half kept and
// removed (the centre removed: a tone on one side only comes out at half, and inverted
// on the other side), then AI with the stand-in model that calls half of everything the
// voice, then the player alone again.
TEST_F(PulseEngineTest, ThePlayersLeftAndRightStayApartThroughTheEngine) {
  const StereoSink sinks[] = {
      {"test_stereo_float", "float32le", 44'100, 2},
      {"test_stereo_s16", "s16le", 44'100, 2},
      {"test_stereo_6ch", "float32le", 48'000, 6},
  };
  ASSERT_TRUE(models_ok_) << "the stand-in models could not be written";
  for (const StereoSink& sink : sinks) {
    SCOPED_TRACE(sink.name);
    std::string args = std::string("module-null-sink sink_name=") + sink.name + " format=" + sink.format +
                       " rate=" + std::to_string(sink.rate_hz) + " channels=" + std::to_string(sink.channels);
    if (sink.channels == 6) args += " channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right";
    ASSERT_TRUE(load(args));
    ASSERT_TRUE(test::command_output(std::string("pactl set-default-sink ") + sink.name).has_value());
    test::TonePlayer player(sink.name, test::two_tone_signal(0.5f, 0.2f), "fake_player");
    ASSERT_TRUE(session_of(player.pid()).has_value());
    const std::string where = sink.name;
    expect_sides(hear_sides(pulse, sink), 0.5, 0, 0, 0.2, where + ", no engine");

    struct Step {
      EngineMode mode;
      const char* model;
      std::vector<float> vocals;
    };
    std::vector<Step> steps{{EngineMode::Classic, "", {1.0f, 0.5f, 0.0f}}};
    if (kSeparatesInRealTime) steps.push_back({EngineMode::AiStandard, "half", {1.0f, 0.0f}});
    for (const Step& step : steps) {
      EngineConfig config;
      config.mode = step.mode;
      config.models_dir = models_ / step.model;
      auto engine = start_engine(env(player.pid()), "fake_player", config, step.vocals.front(), 1.0f);
      ASSERT_TRUE(engine.ok()) << engine.error().text();
      auto& shared = engine.value()->shared();
      for (int i = 0; i < 1'500 && !(shared.parked.load() && shared.output_level.load() > 0.0f); ++i) {
        const auto problem = engine.value()->status().problem;
        ASSERT_FALSE(problem.has_value()) << problem_text(*problem);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_GT(shared.output_level.load(), 0.0f);
      for (float v : step.vocals) {
        engine.value()->set_vocals(v);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string what =
            where + (step.mode == EngineMode::Classic ? ", classic" : ", AI") + ", vocals " + std::to_string(v);
        const SidesHeard h = hear_sides(pulse, sink);
        if (step.mode == EngineMode::Classic) {
          // The centre of the band, (L + R) / 2, is taken out to the extent the voice is.
          const double k = 1.0 - v;
          expect_sides(h, 0.5 * (1 - k / 2), -0.25 * k, -0.1 * k, 0.2 * (1 - k / 2), what);
        } else {
          const double kept = v == 0.0f ? 0.5 : 1.0;
          expect_sides(h, 0.5 * kept, 0, 0, 0.2 * kept, what);
        }
      }
      EXPECT_EQ(engine.value()->status().problem, std::nullopt);
    }
    expect_sides(hear_sides(pulse, sink), 0.5, 0, 0, 0.2, where + ", after the engine");
  }
}

// The processes whose parent is `parent`, from /proc.
std::vector<std::uint32_t> children_of(pid_t parent) {
  std::vector<std::uint32_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    if (test::parent_pid(pid) == parent) out.push_back(static_cast<std::uint32_t>(pid));
  }
  return out;
}

// The player's helper process starts playing after the engine started: it is the player's
// too, so it is captured and parked, and the room hears it through the engine, both sides.
// A process of the player's name outside its tree is no stream the capture records: it is
// left as the user hears it (and the engine's music stays off rather than doubling it),
// and that is reported once.
TEST_F(PulseEngineTest, APlayerProcessThatStartsPlayingLaterIsCapturedNotSilenced) {
  ASSERT_TRUE(load("module-null-sink sink_name=test_out format=float32le rate=44100 channels=2"));
  ASSERT_TRUE(test::command_output("pactl set-default-sink test_out").has_value());
  const StereoSink out{"test_out", "float32le", 44'100, 2};
  test::TonePlayer player("test_out", test::two_tone_signal(0.5f, 0.2f), "fake_player", false, 44'100,
                          test::PlayerLayout{2, "", true});
  std::atomic<pid_t> stranger_pid{0};
  const auto main_pid = static_cast<std::uint32_t>(player.pid());
  const auto self = static_cast<std::uint32_t>(getpid());
  EngineEnv engine_env{pulse,
                       [&]() -> Result<std::vector<ProcessEntry>> {
                         std::vector<ProcessEntry> listed{{"fake_player", main_pid, self}};
                         for (auto child : children_of(player.pid())) listed.push_back({"fake_player", child, main_pid});
                         if (const pid_t s = stranger_pid.load(); s > 0)
                           listed.push_back({"fake_player", static_cast<std::uint32_t>(s), self});
                         return listed;
                       },
                       system_clock(), [] { return Status{}; }, default_onnx_setup()};
  LogCapture log;
  EngineConfig config;
  config.mode = EngineMode::Classic;
  auto engine = start_engine(engine_env, "fake_player", config, 1.0f, 1.0f);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  player.go();
  auto late = test::session_of_child(pulse, player.pid());
  ASSERT_TRUE(late.has_value());
  auto& shared = engine.value()->shared();
  for (int i = 0; i < 1'000 && !(shared.parked.load() && shared.output_level.load() > 0.0f); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(shared.parked.load());
  EXPECT_NEAR(pulse.session_volume(*late).value(), kParkLevel, 1e-5f);
  expect_sides(hear_sides(pulse, out), 0.5, 0, 0, 0.2, "a helper that started late, through the engine");

  test::TonePlayer stranger("test_sink_b", 0.25f, "fake_player");
  auto strange = session_of(stranger.pid());
  ASSERT_TRUE(strange.has_value());
  stranger_pid.store(stranger.pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
  EXPECT_NEAR(pulse.session_volume(*strange).value(), 1.0f, 1e-3f);
  EXPECT_EQ(test::sink_of_input(*strange), "test_sink_b");
  EXPECT_FALSE(shared.parked.load());
  int reports = 0;
  for (const auto& line : log.lines()) reports += line.find("not captured") != std::string::npos;
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(engine.value()->status().problem.has_value());
  engine.value().reset();
  EXPECT_NEAR(pulse.session_volume(*late).value(), 1.0f, 1e-3f);
  EXPECT_EQ(test::sink_of_input(*late), "test_out");
}

// The microphone hears a source fed with known noise; its monitor plays to a headset sink
// of its own. What the headset gets is that noise through the voice chain with the phone
// effect, as a chain run here over the same noise makes it.
TEST_F(PulseEngineTest, AMicrophoneComesOutOfTheMonitorThroughItsEffect) {
  ASSERT_TRUE(load("module-null-sink sink_name=test_voice format=float32le rate=48000 channels=2"));
  ASSERT_TRUE(load("module-remap-source master=test_voice.monitor source_name=test_mic "
                          "source_properties=device.description=TestMicrophone"));
  ASSERT_TRUE(load("module-null-sink sink_name=test_headset format=float32le rate=48000 channels=2 "
                          "sink_properties=device.description=TestHeadset"));
  test::TonePlayer singer("test_voice", test::noise_signal(0.3f, 48'000), "singer", false, 48'000);

  const MicSettings settings{1.0f, 0.0f, static_cast<std::uint8_t>(VoiceEffect::Phone), true};
  auto mic = start_mic(MicEnv{pulse, {}}, "TestMicrophone", "TestHeadset", settings);
  ASSERT_TRUE(mic.ok()) << mic.error().text();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  auto sung = pulse.open_capture(SoundDevice{"test_mic", {}, {}}, StreamFormat{48'000, 2});
  auto heard = pulse.open_capture(SoundDevice{"test_headset.monitor", {}, {}}, StreamFormat{48'000, 2});
  ASSERT_TRUE(sung.ok() && heard.ok());
  const auto both = record_both(*heard.value(), *sung.value(), 2, 1.5, 48'000);
  EXPECT_EQ(mic.value()->status().problem, std::nullopt);
  // The ring holds 10 ms: without real-time priority a loaded machine may let it run dry
  // now and then (200 periods here); the match below shows the voice got through.
  EXPECT_LE(mic.value()->status().dropouts, 10u);

  MicShared levels(settings);
  VoiceChain chain;
  std::vector<float> expected;
  for (float x : both.second)
    expected.push_back(voice_chain_process(chain, x, levels.gain.load(), levels.echo.load(), levels.effect.load(),
                                           levels.dry.load())
                           .left);
  // Short windows: the monitor's drift control may move the lag a little meanwhile, and
  // a loaded machine may hold the monitor thread up once.
  int good = 0;
  for (int w = 0; w < 5; ++w) {
    const std::size_t from = 24'000 + static_cast<std::size_t>(w) * 9'600, window = 1'024;
    ASSERT_GE(std::min(both.first.size(), expected.size()), from + window);
    const Match through_effect = best_match(both.first, expected, from, window, 0, 14'400);
    const Match plain = match_at(both.first, both.second, from, window, through_effect.lag);
    std::printf("monitor: through the effect %.4f at %zu frames (gain %.2f), the plain voice there %.4f\n",
                through_effect.correlation, through_effect.lag, through_effect.gain, plain.correlation);
    if (through_effect.correlation < 0.95) continue;
    ++good;
    EXPECT_NEAR(through_effect.gain, 1.0, 0.1);
    EXPECT_LT(plain.correlation, through_effect.correlation - 0.2);
  }
  EXPECT_GE(good, 4);
}

// Microphones without a card or a bus path (virtual, network and many wireless ones) play
// to the default output when no output is set; the server's own sine source hands over
// packets larger than our buffer, which are read in pieces.
TEST_F(PulseEngineTest, AMicrophoneWithoutACardHeardThroughTheDefaultOutput) {
  struct Source {
    const char* name;
    std::string module;
  };
  ASSERT_TRUE(load("module-null-sink sink_name=test_voice2 format=float32le rate=48000 channels=2"));
  const Source sources[] = {
      {"a virtual microphone", "module-remap-source master=test_voice2.monitor source_name=test_virtual_mic "
                               "source_properties=device.description=VirtualMicrophone"},
      {"the sine source", "module-sine-source source_name=test_sine_mic rate=48000 frequency=440 "
                          "source_properties=device.description=SineMicrophone"},
  };
  const char* names[] = {"VirtualMicrophone", "SineMicrophone"};
  test::TonePlayer singer("test_voice2", test::tone_signal(0.3f), "singer", false, 48'000);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(sources[k].name);
    ASSERT_TRUE(load(sources[k].module));
    auto rec = pulse.open_capture(SoundDevice{"test_sink.monitor", {}, {}}, StreamFormat{48'000, 2});
    ASSERT_TRUE(rec.ok());
    const MicSettings settings{1.0f, 0.0f, static_cast<std::uint8_t>(VoiceEffect::Natural), true};
    auto mic = start_mic(MicEnv{pulse, {}}, names[k], std::nullopt, settings);
    ASSERT_TRUE(mic.ok()) << mic.error().text();
    float heard = 0, captured = 0;
    std::vector<float> buffer(2 * 48'000);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (heard < 0.05f && std::chrono::steady_clock::now() < give_up) {
      if (!rec.value()->wait(std::chrono::milliseconds(1000))) continue;
      while (rec.value()->next_packet_frames().value() > 0) {
        auto p = rec.value()->read_packet(buffer).value();
        for (std::size_t n = 0; n < 2 * p.frames; ++n) heard = std::max(heard, std::fabs(buffer[n]));
      }
      captured = std::max(captured, mic.value()->take_capture_peak());
    }
    const auto status = mic.value()->status();
    EXPECT_FALSE(status.problem.has_value()) << problem_text(*status.problem);
    EXPECT_GT(captured, 0.05f);
    EXPECT_GT(heard, 0.05f) << "nothing reached the default output";
  }
}

// Ends the test program with a message when a step takes far longer than it may: a hung
// thread shows as a failure, not as a test that never ends.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void step(std::string what) {
    std::lock_guard lock(mutex_);
    what_ = std::move(what);
    since_ = std::chrono::steady_clock::now();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      cv_.wait_for(lock, std::chrono::milliseconds(100));
      if (!done_ && std::chrono::steady_clock::now() - since_ > limit_) {
        std::fprintf(stderr, "hung: %s\n", what_.c_str());
        std::abort();
      }
    }
  }
  std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::string what_ = "starting";
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::thread thread_;
};

// The sound server dies (killed, as in a crash) and comes back, again and again, while an
// engine, a microphone with its monitor and the soundboard run, and other threads keep
// asking for the device and session lists. Each time the engine and the microphone
// report their problem, every thread ends when they are dropped, and the next start on
// the new server works. The test script's control of its server is needed.
TEST_F(PulseEngineTest, TheSoundServerRestartsUnderTheEngineAMicrophoneAndTheBoard) {
  const char* control = std::getenv("LVX_TEST_SOUND_SERVER");
  if (control == nullptr) GTEST_SKIP() << "the test script's sound server control is not there";
  const std::string stop = std::string(control) + " stop", start = std::string(control) + " start";
  auto server = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  // The server loses every module loaded after its start: this test loads its own.
  modules.clear();

  Watchdog watchdog(std::chrono::seconds(60));
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> asked{0};
  std::vector<std::thread> askers;
  for (int k = 0; k < 4; ++k)
    askers.emplace_back([&, k] {
      while (!done.load()) {
        switch (k) {
          case 0: (void)pulse.devices(SoundDirection::Render); break;
          case 1: (void)pulse.devices(SoundDirection::Capture); break;
          case 2: (void)pulse.sessions(); break;
          default: (void)pulse.default_output(); break;
        }
        asked.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  JingleCache cache;
  auto board = std::make_unique<SoundBoard>(pulse, cache, std::nullopt, 1.0f, std::function<Status()>{});

  constexpr int kRounds = 8;
  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    watchdog.step("setting up round " + std::to_string(round));
    ASSERT_TRUE(test::command_output("pactl load-module module-null-sink sink_name=test_voice format=float32le "
                                     "rate=48000 channels=2").has_value());
    ASSERT_TRUE(test::command_output("pactl load-module module-remap-source master=test_voice.monitor "
                                     "source_name=test_mic source_properties=device.description=TestMicrophone")
                    .has_value());
    auto player = std::make_unique<test::TonePlayer>("test_sink_b", test::two_tone_signal(0.5f, 0.2f), "fake_player");
    ASSERT_TRUE(session_of(player->pid()).has_value());
    auto singer = std::make_unique<test::TonePlayer>("test_voice", test::tone_signal(0.3f), "singer", false, 48'000);

    watchdog.step("starting the engine in round " + std::to_string(round));
    EngineConfig config;
    config.mode = EngineMode::Classic;
    auto engine = start_engine(env(player->pid()), "fake_player", config, 1.0f, 1.0f);
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    auto& shared = engine.value()->shared();
    for (int i = 0; i < 1'500 && !(shared.parked.load() && shared.output_level.load() > 0.0f); ++i) {
      const auto problem = engine.value()->status().problem;
      ASSERT_FALSE(problem.has_value()) << problem_text(*problem);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(shared.output_level.load(), 0.0f) << "the engine plays nothing on the new server";
    const MicSettings settings{1.0f, 0.0f, 0, true};
    auto mic = start_mic(MicEnv{pulse, {}}, "TestMicrophone", std::nullopt, settings);
    ASSERT_TRUE(mic.ok()) << mic.error().text();
    EXPECT_TRUE(board->play(Jingle::AirHorn).ok());
    // At a different moment of each round: while streams open, settle, or play.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + 97 * round % 600));
    {
      const auto problem = mic.value()->status().problem;
      EXPECT_FALSE(problem.has_value()) << problem_text(*problem);
    }
    if (round == kRounds) break;  // the last start showed that the server is usable again

    watchdog.step("killing the server in round " + std::to_string(round));
    ASSERT_TRUE(server(stop));
    for (int i = 0; i < 500 && !(engine.value()->status().problem && mic.value()->status().problem); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(engine.value()->status().problem.has_value()) << "the engine did not notice";
    EXPECT_TRUE(mic.value()->status().problem.has_value()) << "the microphone did not notice";
    // Sometimes back at once, sometimes after the program has tried in vain a while.
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watchdog.step("starting the server in round " + std::to_string(round));
    ASSERT_TRUE(server(start));
    watchdog.step("dropping the engine and the microphone in round " + std::to_string(round));
    engine.value().reset();
    mic.value().reset();
    singer.reset();
    player.reset();
  }
  watchdog.step("ending");
  board.reset();
  done.store(true);
  for (auto& t : askers) t.join();
  EXPECT_GT(asked.load(), 100u);
  ASSERT_TRUE(server(stop) && server(start));  // the sinks of the test script, as they were
}

TEST_F(PulseEngineTest, AJinglePlaysOnTheBoard) {
  JingleCache cache;
  SoundBoard board(pulse, cache, std::nullopt, 1.0f, {});
  auto rec = pulse.open_capture(SoundDevice{"test_sink.monitor", {}, {}}, StreamFormat{44'100, 2});
  ASSERT_TRUE(rec.ok());
  ASSERT_TRUE(board.play(Jingle::AirHorn).ok());
  std::vector<float> buffer(2 * 44'100);
  float peak = 0;
  for (int i = 0; i < 100 && peak < 0.1f; ++i) {
    if (!rec.value()->wait(std::chrono::milliseconds(1000))) break;
    while (rec.value()->next_packet_frames().value() > 0) {
      auto p = rec.value()->read_packet(buffer).value();
      for (std::size_t k = 0; k < 2 * p.frames; ++k) peak = std::max(peak, std::fabs(buffer[k]));
    }
  }
  EXPECT_GT(peak, 0.1f);
}

}  // namespace
}  // namespace lvx::audio
