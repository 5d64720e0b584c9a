#include "platform/linux/sound/pulse_sound.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/linux/sound/pulse_test_player.h"

namespace lvx {
namespace {

// Against the headless server of the test script; skipped when none answers.
struct PulseTest : ::testing::Test {
  void SetUp() override {
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no sound server";
    auto outputs = pulse.devices(SoundDirection::Render);
    if (!outputs.ok()) GTEST_SKIP() << outputs.error().text();
  }
  PulseSoundDevices pulse;
};

TEST_F(PulseTest, ListsOutputsAndNoMonitorAsMicrophone) {
  auto outputs = pulse.devices(SoundDirection::Render).value();
  bool found = false;
  for (const auto& d : outputs) found = found || d.id == "test_sink";
  EXPECT_TRUE(found);
  auto inputs = pulse.devices(SoundDirection::Capture);
  ASSERT_TRUE(inputs.ok());
  for (const auto& d : inputs.value())
    EXPECT_EQ(d.id.find(".monitor"), std::string::npos) << d.id;
  EXPECT_TRUE(pulse.default_output().ok());
}

TEST_F(PulseTest, PlaysIntoASinkAndRecordsItsMonitor) {
  auto out = pulse.open_render(SoundDevice{"test_sink", {}, {}}, StreamFormat{44'100, 2});
  ASSERT_TRUE(out.ok()) << out.error().text();
  auto rec = pulse.open_capture(SoundDevice{"test_sink.monitor", {}, {}}, StreamFormat{44'100, 2});
  ASSERT_TRUE(rec.ok()) << rec.error().text();
  auto& stream = *out.value();
  std::vector<float> samples(stream.buffer_frames() * 2, 0.25f);
  std::vector<float> buffer(44'100 * 2);
  std::size_t heard = 0;
  float peak = 0;
  for (int period = 0; period < 100 && heard < 4'410; ++period) {
    const std::size_t free = stream.buffer_frames() - stream.queued_frames().value();
    if (free > 0) {
      ASSERT_TRUE(stream.write(std::span<const float>(samples.data(), free * 2)).ok());
    }
    ASSERT_TRUE(stream.wait(std::chrono::milliseconds(1000)))
        << period << " " << stream.buffer_frames() << " " << stream.queued_frames().value() << " " << free;
    while (rec.value()->next_packet_frames().value() > 0) {
      auto packet = rec.value()->read_packet(buffer).value();
      // The last sample of each packet: past the resampler's ring at the start.
      if (packet.frames > 0 && heard > 2'000) peak = std::max(peak, buffer[2 * packet.frames - 1]);
      heard += packet.frames;
    }
  }
  EXPECT_GE(heard, 4'410u);
  EXPECT_NEAR(peak, 0.25f, 0.01f);
}

// The server's sine source hands its sound over in fragments of a third of a second: a
// buffer smaller than that reads them in pieces, and every frame arrives.
TEST_F(PulseTest, FragmentsLargerThanTheBufferAreReadInPieces) {
  auto module = test::command_output("pactl load-module module-sine-source source_name=test_sine rate=48000");
  ASSERT_TRUE(module.has_value());
  struct Unload {
    int module;
    ~Unload() { test::unload_module(module); }
  } unload{std::atoi(module->c_str())};
  auto rec = pulse.open_capture(SoundDevice{"test_sine", {}, {}}, StreamFormat{48'000, 2});
  ASSERT_TRUE(rec.ok()) << rec.error().text();
  std::vector<float> buffer(2 * 480);
  std::size_t frames = 0, most = 0;
  float peak = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    ASSERT_TRUE(rec.value()->wait(std::chrono::milliseconds(1000))) << "no sound for a second after " << frames;
    while (true) {
      auto next = rec.value()->next_packet_frames();
      ASSERT_TRUE(next.ok()) << next.error().text();
      if (next.value() == 0) break;
      auto packet = rec.value()->read_packet(buffer);
      ASSERT_TRUE(packet.ok()) << packet.error().text();
      ASSERT_LE(packet.value().frames, 480u);
      if (packet.value().frames == 0) break;
      frames += packet.value().frames;
      most = std::max(most, next.value());
      for (std::size_t i = 0; i < 2 * packet.value().frames; ++i) peak = std::max(peak, std::fabs(buffer[i]));
    }
  }
  std::printf("%zu frames in 2 s, the largest wait %zu frames\n", frames, most);
  EXPECT_GT(frames, 48'000u);
  EXPECT_GT(peak, 0.05f);
}

// A device that does not ask at first (suspended here, as an idle device may be while
// it resumes) is given a grace at the start, yet no wait lasts longer than asked, so the
// caller sees its stop flag in time; after the grace, silence is a hung device.
TEST_F(PulseTest, AnIdleDeviceGetsAGraceAtTheStartWithoutLongerWaits) {
  auto module = test::command_output("pactl load-module module-null-sink sink_name=test_idle rate=44100");
  ASSERT_TRUE(module.has_value());
  struct Unload {
    int module;
    ~Unload() { test::unload_module(module); }
  } unload{std::atoi(module->c_str())};
  ASSERT_TRUE(test::command_output("pactl suspend-sink test_idle 1").has_value());
  std::unique_ptr<RenderStream> out;
  std::unique_ptr<CaptureStream> in;
  struct Stream {
    const char* name;
    std::function<void()> open;
    std::function<bool()> wait;
  };
  const Stream streams[] = {
      {"playback",
       [&] {
         auto opened = pulse.open_render(SoundDevice{"test_idle", {}, {}}, StreamFormat{44'100, 2});
         ASSERT_TRUE(opened.ok()) << opened.error().text();
         out = std::move(opened).value();
         std::vector<float> silence(2 * out->buffer_frames(), 0.0f);
         ASSERT_TRUE(out->write(silence).ok());
       },
       [&] { return out->wait(std::chrono::milliseconds(200)); }},
      {"record",
       [&] {
         auto opened = pulse.open_capture(SoundDevice{"test_idle.monitor", {}, {}}, StreamFormat{44'100, 2});
         ASSERT_TRUE(opened.ok()) << opened.error().text();
         in = std::move(opened).value();
       },
       [&] { return in->wait(std::chrono::milliseconds(200)); }}};
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.name);
    stream.open();
    if (HasFatalFailure()) return;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> longest{0}, given_up_at{0};
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5) && given_up_at.count() == 0) {
      const auto before = std::chrono::steady_clock::now();
      const bool asked = stream.wait();
      const auto after = std::chrono::steady_clock::now();
      longest = std::max<std::chrono::duration<double>>(longest, after - before);
      if (!asked) given_up_at = after - start;
    }
    std::printf("%s: longest wait %.3f s, given up after %.2f s\n", stream.name, longest.count(),
                given_up_at.count());
    EXPECT_LT(longest.count(), 0.7);
    EXPECT_GT(given_up_at.count(), 2.5);
    EXPECT_LT(given_up_at.count(), 4.5);
  }
  (void)test::command_output("pactl suspend-sink test_idle 0");
}

// A stream whose server went away reports its stop as failed.
TEST_F(PulseTest, StoppingAStreamOfAServerThatWentAwayFails) {
  const char* control = std::getenv("LVX_TEST_SOUND_SERVER");
  if (control == nullptr) GTEST_SKIP() << "the test script's sound server control is not there";
  auto out = pulse.open_render(SoundDevice{"test_sink", {}, {}}, StreamFormat{44'100, 2});
  auto in = pulse.open_capture(SoundDevice{"test_sink.monitor", {}, {}}, StreamFormat{44'100, 2});
  ASSERT_TRUE(out.ok() && in.ok());
  ASSERT_EQ(std::system((std::string(control) + " stop").c_str()), 0);
  for (int i = 0; i < 100 && out.value()->wait(std::chrono::milliseconds(10)); ++i) {
  }
  const Status render_stopped = out.value()->stop(), record_stopped = in.value()->stop();
  ASSERT_EQ(std::system((std::string(control) + " start").c_str()), 0);
  EXPECT_FALSE(render_stopped.ok());
  EXPECT_FALSE(record_stopped.ok());
  // And the next call works on a new connection.
  EXPECT_TRUE(pulse.devices(SoundDirection::Render).ok());
  auto again = pulse.open_render(SoundDevice{"test_sink", {}, {}}, StreamFormat{44'100, 2});
  EXPECT_TRUE(again.ok());
  if (again.ok()) {
    EXPECT_TRUE(again.value()->stop().ok());
  }
}

TEST_F(PulseTest, VolumesReadBackWithinTheServersRounding) {
  EXPECT_NE(pulse.stored_level(0.001f), 0.001f);
  EXPECT_NEAR(pulse.stored_level(0.001f), 0.001f, 1e-6f);
}

}  // namespace
}  // namespace lvx

namespace lvx {
namespace {

// Started again as a helper that records the player given in LVX_CAPTURE_AND_HANG and
// waits to be killed: the sound library refuses to work in a forked child of a process
// that used it, so the child runs this fresh, before main.
const bool as_helper = [] {
  if (const char* pid = std::getenv("LVX_CAPTURE_AND_HANG")) {
    PulseSoundDevices pulse;
    auto capture = pulse.open_process_capture({static_cast<std::uint32_t>(std::atoi(pid))}, StreamFormat{44'100, 8});
    if (!capture.ok()) _exit(1);
    while (true) pause();
  }
  return false;
}();

// Started again as a player whose stream refuses to move (as ours do): plays two tones, one
// per side, on the sink named in LVX_PLAY_UNMOVABLE until killed.
const bool as_unmovable_player = [] {
  if (const char* sink = std::getenv("LVX_PLAY_UNMOVABLE")) {
    PulseSoundDevices pulse;
    auto out = pulse.open_render(SoundDevice{sink, {}, {}}, StreamFormat{44'100, 2});
    if (!out.ok()) _exit(1);
    const auto signal = test::two_tone_signal(0.5f, 0.2f);
    std::vector<float> buffer(2 * 44'100);
    std::uint64_t frame = 0;
    while (true) {
      auto queued = out.value()->queued_frames();
      if (!queued.ok()) _exit(1);
      const std::size_t free = out.value()->buffer_frames() - queued.value();
      for (std::size_t i = 0; i < free; ++i, ++frame) {
        buffer[2 * i] = signal(frame, 0);
        buffer[2 * i + 1] = signal(frame, 1);
      }
      if (!out.value()->write(std::span<const float>(buffer.data(), 2 * free)).ok()) _exit(1);
      out.value()->wait(std::chrono::milliseconds(1000));
    }
  }
  return false;
}();

// Starts this program again with one more variable in its environment.
pid_t start_self(const std::string& variable) {
  // Everything the child needs is made before the fork: it only execs.
  std::string marker = variable;
  std::vector<char*> environment{marker.data()};
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  environment.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execle("/proc/self/exe", "helper", static_cast<char*>(nullptr), environment.data());
    _exit(127);
  }
  return child;
}

// A 16-bit sink loaded for these tests, and a program posing as the player on it.
struct PulsePlayerTest : PulseTest {
  static void SetUpTestSuite() {
    if (std::getenv("PULSE_SERVER") != nullptr) module_ = test::load_null_sink("test_s16", "s16le", 44'100);
  }
  static void TearDownTestSuite() {
    if (module_) test::unload_module(*module_);
  }
  void SetUp() override {
    PulseTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(module_.has_value()) << "could not load a 16-bit sink";
  }
  std::optional<std::uint64_t> session_of(pid_t pid) { return test::session_of(pulse, pid); }
  // Channel 0 of `seconds` of a capture stream with `channels` channels.
  static std::vector<float> read_left(CaptureStream& stream, int channels, double seconds) {
    std::vector<float> buffer(static_cast<std::size_t>(channels) * 44'100), left;
    while (left.size() < static_cast<std::size_t>(seconds * 44'100)) {
      if (!stream.wait(std::chrono::milliseconds(1000))) break;
      while (true) {
        auto frames = stream.next_packet_frames();
        if (!frames.ok() || frames.value() == 0) break;
        auto packet = stream.read_packet(buffer);
        if (!packet.ok()) return left;
        for (std::size_t i = 0; i < packet.value().frames; ++i)
          left.push_back(packet.value().silent ? 0.0f : buffer[i * static_cast<std::size_t>(channels)]);
      }
    }
    return left;
  }
  // The best signal-to-noise ratio of quarter-second windows after the first half second:
  // a loaded machine may leave a gap in the player's own stream now and then.
  static double best_window_snr(const std::vector<float>& x) {
    double best = -1e9;
    for (std::size_t from = 22'050; from + 11'000 <= x.size(); from += 11'000)
      best = std::max(best, test::tone_snr_db(x.data() + from, 11'000));
    return best;
  }
  static inline std::optional<int> module_;
};

TEST_F(PulsePlayerTest, AParkedPlayerOnA16BitSinkIsRecordedAsWellAsItPlays) {
  test::TonePlayer player("test_s16", 0.5f);
  auto session = session_of(player.pid());
  ASSERT_TRUE(session.has_value());
  ASSERT_TRUE(pulse.set_session_volume(*session, 0.001f).ok());

  // Where it plays, the parked tone keeps only a few bits.
  auto sink = pulse.open_capture(SoundDevice{"test_s16.monitor", {}, {}}, StreamFormat{44'100, 2});
  ASSERT_TRUE(sink.ok()) << sink.error().text();
  const double on_its_sink = best_window_snr(read_left(*sink.value(), 2, 1.0));
  sink.value().reset();
  EXPECT_LT(on_its_sink, 60.0);

  auto capture = pulse.open_process_capture({static_cast<std::uint32_t>(player.pid())}, StreamFormat{44'100, 8});
  ASSERT_TRUE(capture.ok()) << capture.error().text();
  EXPECT_NE(test::sink_of_input(*session), "test_s16");
  for (const auto& d : pulse.devices(SoundDirection::Render).value())
    EXPECT_EQ(d.id.find("lvx_player_capture"), std::string::npos) << "our own sink is listed as an output";
  const auto heard = read_left(*capture.value(), 8, 2.5);
  ASSERT_GE(heard.size(), 2 * 44'100u);
  float peak = 0;
  for (std::size_t i = 22'050; i < heard.size(); ++i) peak = std::max(peak, std::fabs(heard[i]));
  EXPECT_NEAR(peak, 0.0005f, 0.00002f);  // the tone at the parked level
  const double captured = best_window_snr(heard);
  std::printf("tone on its 16-bit sink %.1f dB, captured %.1f dB\n", on_its_sink, captured);
  EXPECT_GE(captured, 90.0);

  // Closing gives the stream back to its sink and removes ours.
  capture.value().reset();
  EXPECT_EQ(test::sink_of_input(*session), "test_s16");
  EXPECT_FALSE(test::any_sink_named_like("lvx_player_capture"));
  EXPECT_NEAR(pulse.session_volume(*session).value(), 0.001f, 1e-5f);
}

TEST_F(PulsePlayerTest, AStreamThePlayerOpensLaterIsCapturedAndNotHeardOnItsSink) {
  test::TonePlayer player("test_s16", 0.5f, "fake_player", /*wait_for_go=*/true);
  auto capture = pulse.open_process_capture({static_cast<std::uint32_t>(player.pid())}, StreamFormat{44'100, 8});
  ASSERT_TRUE(capture.ok()) << capture.error().text();
  player.go();
  auto session = session_of(player.pid());
  ASSERT_TRUE(session.has_value());
  const auto heard = read_left(*capture.value(), 8, 2.0);
  float peak = 0;
  for (std::size_t i = heard.size() / 2; i < heard.size(); ++i) peak = std::max(peak, std::fabs(heard[i]));
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  EXPECT_NE(test::sink_of_input(*session), "test_s16");

  auto sink = pulse.open_capture(SoundDevice{"test_s16.monitor", {}, {}}, StreamFormat{44'100, 2});
  ASSERT_TRUE(sink.ok());
  const auto on_its_sink = read_left(*sink.value(), 2, 0.5);
  float loudest = 0;
  for (float v : on_its_sink) loudest = std::max(loudest, std::fabs(v));
  EXPECT_EQ(loudest, 0.0f);

  capture.value().reset();
  EXPECT_EQ(test::sink_of_input(*session), "test_s16");
}

// A process the player starts after the capture began is the player's too: its stream is
// recorded, listed as recorded, and not heard on its sink; another program's is neither.
TEST_F(PulsePlayerTest, AStreamOfAProcessThePlayerStartsLaterIsCaptured) {
  test::TonePlayer player("test_s16", test::two_tone_signal(0.5f, 0.2f), "fake_player", false, 44'100,
                          test::PlayerLayout{2, "", true});
  test::TonePlayer other("test_s16", 0.25f, "someone_else");
  auto theirs = session_of(other.pid());
  ASSERT_TRUE(theirs.has_value());
  auto capture = pulse.open_process_capture({static_cast<std::uint32_t>(player.pid())}, StreamFormat{44'100, 8});
  ASSERT_TRUE(capture.ok()) << capture.error().text();
  player.go();
  auto late = test::session_of_child(pulse, player.pid());
  ASSERT_TRUE(late.has_value());
  const auto t = test::front_tones(test::read_front(*capture.value(), 8, 1.5).data() + 2 * 22'050, 44'100);
  EXPECT_NEAR(std::abs(t[0][0]), 0.5, 0.02);
  EXPECT_NEAR(std::abs(t[1][1]), 0.2, 0.01);
  EXPECT_NE(test::sink_of_input(*late), "test_s16");
  bool listed_late = false, listed_theirs = true;
  for (const auto& s : pulse.sessions().value().sessions) {
    if (s.id == *late) listed_late = s.captured;
    if (s.id == *theirs) listed_theirs = s.captured;
  }
  EXPECT_TRUE(listed_late);
  EXPECT_FALSE(listed_theirs);
  EXPECT_EQ(test::sink_of_input(*theirs), "test_s16");
}

TEST_F(PulsePlayerTest, APlayerLeftOnOurSinkByAKilledRunIsGivenBackAtTheNextConnection) {
  test::TonePlayer player("test_s16", 0.5f);
  auto session = session_of(player.pid());
  ASSERT_TRUE(session.has_value());
  const pid_t helper = start_self("LVX_CAPTURE_AND_HANG=" + std::to_string(player.pid()));
  ASSERT_GE(helper, 0);
  for (int i = 0; i < 300 && test::sink_of_input(*session) == "test_s16"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string parked_on = test::sink_of_input(*session);
  kill(helper, SIGKILL);
  waitpid(helper, nullptr, 0);
  EXPECT_NE(parked_on.find("lvx_player_capture"), std::string::npos) << parked_on;
  EXPECT_EQ(test::sink_of_input(*session), parked_on);  // the server keeps our sink

  // Where it came from died with that run: it goes to the default sink.
  ASSERT_TRUE(test::command_output("pactl set-default-sink test_sink").has_value());
  PulseSoundDevices next;
  ASSERT_TRUE(next.devices(SoundDirection::Render).ok());
  EXPECT_EQ(test::sink_of_input(*session), "test_sink");
  EXPECT_FALSE(test::any_sink_named_like("lvx_player_capture"));
}

TEST_F(PulsePlayerTest, AStreamMovedOffOurSinkComesBackAndEndsWhereItWasMoved) {
  test::TonePlayer player("test_s16", 0.5f);
  auto session = session_of(player.pid());
  ASSERT_TRUE(session.has_value());
  auto capture = pulse.open_process_capture({static_cast<std::uint32_t>(player.pid())}, StreamFormat{44'100, 8});
  ASSERT_TRUE(capture.ok());
  const std::string ours = test::sink_of_input(*session);
  ASSERT_NE(ours, "test_s16");
  ASSERT_TRUE(test::command_output("pactl move-sink-input " + std::to_string(*session) + " test_sink_b").has_value());
  std::string now;
  for (int i = 0; i < 100 && (now = test::sink_of_input(*session)) != ours; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(now, ours);
  capture.value().reset();
  EXPECT_EQ(test::sink_of_input(*session), "test_sink_b");
}

TEST_F(PulsePlayerTest, AStreamThatCannotMoveIsRecordedWhereItPlays) {
  const pid_t player = start_self("LVX_PLAY_UNMOVABLE=test_s16");
  ASSERT_GT(player, 0);
  struct Ender {
    pid_t pid;
    ~Ender() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } ender{player};
  auto session = session_of(player);
  ASSERT_TRUE(session.has_value());
  auto capture = pulse.open_process_capture({static_cast<std::uint32_t>(player)}, StreamFormat{44'100, 8});
  ASSERT_TRUE(capture.ok()) << capture.error().text();
  EXPECT_EQ(test::sink_of_input(*session), "test_s16");
  const auto heard = read_left(*capture.value(), 8, 2.0);
  float peak = 0;
  for (std::size_t i = heard.size() / 2; i < heard.size(); ++i) peak = std::max(peak, std::fabs(heard[i]));
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

TEST_F(PulsePlayerTest, OtherProgramsStayWhereTheyPlayAndAreNotCaptured) {
  test::TonePlayer player("test_s16", 0.5f);
  test::TonePlayer other("test_s16", 0.25f, "someone_else");
  auto mine = session_of(player.pid());
  auto theirs = session_of(other.pid());
  ASSERT_TRUE(mine && theirs);
  auto capture = pulse.open_process_capture({static_cast<std::uint32_t>(player.pid())}, StreamFormat{44'100, 8});
  ASSERT_TRUE(capture.ok());
  EXPECT_EQ(test::sink_of_input(*theirs), "test_s16");
  const auto heard = read_left(*capture.value(), 8, 1.5);
  float peak = 0;
  for (std::size_t i = heard.size() / 2; i < heard.size(); ++i) peak = std::max(peak, std::fabs(heard[i]));
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

// A player's left and right reach the capture as its channels 0 and 1 whatever the
// player's own layout and the sink it plays on.
struct ChannelCase {
  const char* name;
  const char* sink;
  test::PlayerLayout layout;
  // Which of the player's channels carries the left tone (441 Hz) and the right (882 Hz);
  // -1 for none. A mono player plays the left tone alone.
  int left_at, right_at;
};

struct PulseChannelTest : PulsePlayerTest {
  static void SetUpTestSuite() {
    PulsePlayerTest::SetUpTestSuite();
    if (std::getenv("PULSE_SERVER") == nullptr) return;
    auto out = test::command_output(
        "pactl load-module module-null-sink sink_name=test_6ch format=float32le rate=48000 channels=6 "
        "channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right");
    if (out) six_ = std::atoi(out->c_str());
  }
  static void TearDownTestSuite() {
    if (six_) test::unload_module(*six_);
    PulsePlayerTest::TearDownTestSuite();
  }
  void SetUp() override {
    PulsePlayerTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(six_.has_value()) << "could not load a 6-channel sink";
  }
  static inline std::optional<int> six_;
};

// The tones of the loudest quarter second after the first half second: a player's stream
// on a sink that was idle may start late, and a loaded machine may leave a gap in it.
test::FrontTones tones_of(const std::vector<float>& front) {
  test::FrontTones best{};
  for (std::size_t from = 22'050; 2 * (from + 11'000) <= front.size(); from += 11'025) {
    const auto t = test::front_tones(front.data() + 2 * from, 11'000);
    if (std::abs(t[0][0]) + std::abs(t[1][1]) > std::abs(best[0][0]) + std::abs(best[1][1])) best = t;
  }
  return best;
}

TEST_F(PulseChannelTest, ThePlayersLeftAndRightAreTheCapturesFirstTwoChannels) {
  const ChannelCase cases[] = {
      {"stereo on a 16-bit sink", "test_s16", {2, ""}, 0, 1},
      {"stereo on a 6-channel sink", "test_6ch", {2, ""}, 0, 1},
      {"stereo whose map is the other way round", "test_s16", {2, "front-right,front-left"}, 1, 0},
      {"5.1", "test_6ch", {6, "front-left,front-right,front-center,lfe,rear-left,rear-right"}, 0, 1},
      {"mono", "test_s16", {1, "mono"}, 0, -1},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto left = test::tone_period(0.5f), right = test::tone_period(0.2f);
    test::TonePlayer player(
        c.sink,
        [&](std::uint64_t frame, int channel) {
          if (channel == c.left_at) return left[frame % left.size()];
          if (channel == c.right_at) return right[(2 * frame) % right.size()];
          return 0.0f;
        },
        "fake_player", false, 44'100, c.layout);
    ASSERT_TRUE(session_of(player.pid()).has_value());
    auto capture = pulse.open_process_capture({static_cast<std::uint32_t>(player.pid())}, StreamFormat{44'100, 8});
    ASSERT_TRUE(capture.ok()) << capture.error().text();
    const auto t = tones_of(test::read_front(*capture.value(), 8, 1.5));
    const double l_in_l = std::abs(t[0][0]), l_in_r = std::abs(t[1][0]);
    const double r_in_l = std::abs(t[0][1]), r_in_r = std::abs(t[1][1]);
    std::printf("%s: left tone %.4f | %.4f, right tone %.4f | %.4f\n", c.name, l_in_l, l_in_r, r_in_l, r_in_r);
    ASSERT_GT(l_in_l, 0.1);  // a downmix may lower the level, never by this much
    if (c.right_at < 0) {
      // Mono plays the same on both sides.
      EXPECT_NEAR(l_in_r, l_in_l, 0.02 * l_in_l);
      EXPECT_GT(std::real(t[1][0] * std::conj(t[0][0])), 0.0);
      continue;
    }
    EXPECT_LT(l_in_r, 0.01 * l_in_l);
    EXPECT_LT(r_in_l, 0.01 * r_in_r);
    EXPECT_NEAR(r_in_r / l_in_l, 0.4, 0.02);
  }
}

TEST_F(PulseChannelTest, AStreamRecordedWhereItPlaysKeepsItsSidesOnASixChannelSink) {
  const pid_t player = start_self("LVX_PLAY_UNMOVABLE=test_6ch");
  ASSERT_GT(player, 0);
  struct Ender {
    pid_t pid;
    ~Ender() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } ender{player};
  auto session = session_of(player);
  ASSERT_TRUE(session.has_value());
  auto capture = pulse.open_process_capture({static_cast<std::uint32_t>(player)}, StreamFormat{44'100, 8});
  ASSERT_TRUE(capture.ok()) << capture.error().text();
  EXPECT_EQ(test::sink_of_input(*session), "test_6ch");
  const auto front = test::read_front(*capture.value(), 8, 3.0);
  const auto t = tones_of(front);
  // Whole, without gaps: the capture also records our own (silent) sink beside it, and
  // the two must not be summed out of step.
  ASSERT_GE(front.size(), 2 * 88'200u);
  const auto last_second = test::front_tones(front.data() + front.size() - 2 * 44'100, 44'100);
  EXPECT_NEAR(std::abs(last_second[0][0]), 0.5, 0.02);
  EXPECT_NEAR(std::abs(t[0][0]), 0.5, 0.02);
  EXPECT_NEAR(std::abs(t[1][1]), 0.2, 0.01);
  EXPECT_LT(std::abs(t[1][0]), 0.005);
  EXPECT_LT(std::abs(t[0][1]), 0.005);
}

}  // namespace
}  // namespace lvx
