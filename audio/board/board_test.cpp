/*
 * Tests the soundboard in three layers: decoding through the cache, the mixing functions on a
 * BoardMixer without thread or device, and the whole board on simulated outputs. The mixing tests
 * use sounds of one constant value, so an output sample shows the gain directly. The board works
 * on its own thread, so those tests spin until an effect can be seen before they check it.
 */
#include "audio/board/board.h"

#include <gtest/gtest.h>

#include <thread>

#include "audio/board/embedded_jingles.h"
#include "common/log.h"
#include "platform/sim/sim_sound.h"

namespace lvx::audio {
namespace {

std::shared_ptr<const JingleSound> constant(std::size_t frames, float value) {
  return std::make_shared<JingleSound>(frames, StereoFrame{value, value});
}

TEST(Jingles, AllNineDecodeAsStereoOfAboutTheirLength) {
  // In the order of the Jingle values, since the loop uses one index for both.
  const float seconds[kJingleCount] = {12.5f, 2.6f, 7.5f, 5.9f, 6.0f, 6.2f, 3.6f, 3.4f, 4.9f};
  JingleCache cache;
  for (int i = 0; i < kJingleCount; ++i) {
    auto sound = cache.get(static_cast<Jingle>(i));
    ASSERT_TRUE(sound.ok()) << i << sound.error().text();
    EXPECT_NEAR(static_cast<float>(sound.value()->size()) / 44'100.0f, seconds[i], 0.1f) << i;
  }
  ASSERT_TRUE(cache.get(Jingle::AirHorn).ok());
  EXPECT_EQ(cache.decodes(), kJingleCount);  // the second play does not decode again
  std::vector<std::uint8_t> junk(100, 7);
  // rfind from position 0 checks the beginning only; the decoder's own reason follows.
  EXPECT_EQ(decode_jingle(junk).error().text().rfind("not a sound file: ", 0), 0u);
}

TEST(BoardMix, ReplayFadesTheOlderVoiceWhileTheNewOneStarts) {
  BoardMixer m;
  std::vector<float> out(2 * 4'410);
  apply_board_command(m, BoardPlay{constant(100'000, 0.25f), Jingle::AirHorn});
  mix_board_voices(m, 1.0f, out.data(), 1'000);
  apply_board_command(m, BoardPlay{constant(100'000, 0.25f), Jingle::AirHorn});
  mix_board_voices(m, 1.0f, out.data(), 1);
  EXPECT_FLOAT_EQ(out[0], 0.5f);  // fade gain 2205/2205 and the new voice
  mix_board_voices(m, 1.0f, out.data(), 2'204);
  // One fading frame is done and 2204 are left, so the last frame of this run has a fade gain of
  // 1/2205. After it the old voice is gone.
  EXPECT_NEAR(out[2 * 2'203], 0.25f + 0.25f / 2'205.0f, 1e-6f);
  EXPECT_EQ(m.voices.size(), 1u);
}

TEST(BoardMix, HushFadesAllAndALaterPlayIsNotFaded) {
  BoardMixer m;
  std::vector<float> out(2 * 4'410);
  for (auto j : {Jingle::Boo, Jingle::Cheer, Jingle::Tada}) apply_board_command(m, BoardPlay{constant(50'000, 0.5f), j});
  mix_board_voices(m, 1.0f, out.data(), 1);
  EXPECT_EQ(out[0], 1.0f);  // summed, clamped
  apply_board_command(m, BoardStop{});
  // The older Boo is fading already and just runs out; the new one comes after the stop and keeps
  // its full gain.
  apply_board_command(m, BoardPlay{constant(50'000, 0.1f), Jingle::Boo});
  mix_board_voices(m, 1.0f, out.data(), 2'206);
  EXPECT_EQ(m.voices.size(), 1u);
  EXPECT_FALSE(m.voices[0].fading);
  // The fades fill frames 0 to 2204, so frame 2205 is the first to hold the new voice alone.
  EXPECT_FLOAT_EQ(out[2 * 2'205], 0.1f);
}

TEST(BoardMix, LevelZeroStillEndsVoicesAndIdleEndsTheStream) {
  BoardMixer m;
  std::vector<float> out(2 * 44'100);
  apply_board_command(m, BoardPlay{constant(1'000, 0.5f), Jingle::Rimshot});
  mix_board_voices(m, 0.0f, out.data(), 1'000);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_TRUE(m.voices.empty());
  EXPECT_EQ(m.idle, 1'000u);  // the period in which the last voice ended counts
  // 1,000 and 5 times 43,900 make 220,500 idle frames, exactly the limit. The stream ends only
  // above it, so one more frame sets done.
  for (int i = 0; i < 5; ++i) mix_board_voices(m, 1.0f, out.data(), 43'900);
  EXPECT_FALSE(m.done.load());
  mix_board_voices(m, 1.0f, out.data(), 1);
  EXPECT_TRUE(m.done.load());
}

// The outputs have an id and a name: the board is given the name, the simulation is asked by id. B
// is the default, so sound there shows that the board left A.
struct BoardTest : ::testing::Test {
  BoardTest() {
    sim.add_device(SoundDirection::Render, "a", std::string("Speakers A"));
    sim.add_device(SoundDirection::Render, "b", std::string("Speakers B"));
    sim.set_default_output("b");
  }
  ManualClock clock;
  SimSoundDevices sim{clock};
  JingleCache cache;
};

TEST_F(BoardTest, PlaysOnTheChosenOutputAndADefaultChangeWhilePlayingTakesEffect) {
  SoundBoard board(sim, cache, std::string("Speakers A"), 1.0f, {});
  ASSERT_TRUE(board.play(Jingle::GoalHorn).ok());
  while (sim.writes("a").empty()) std::this_thread::yield();
  EXPECT_EQ(sim.writes("a").front(), 882u);  // the whole buffer first
  board.set_output(std::nullopt);  // the system default, while the horn still sounds
  while (board.output().has_value()) std::this_thread::yield();
  ASSERT_TRUE(board.play(Jingle::AirHorn).ok());
  while (sim.writes("b").empty()) std::this_thread::yield();
  EXPECT_EQ(sim.open_renders("a"), 1);
}

TEST_F(BoardTest, AMissingOutputIsLoggedAndTheBoardGoesOn) {
  LogCapture log;
  SoundBoard board(sim, cache, std::string("Nowhere"), 1.0f, {});
  // play only queues the sound, so it succeeds; the missing output shows up later, in the log.
  ASSERT_TRUE(board.play(Jingle::Tada).ok());
  while (log.lines().empty()) std::this_thread::yield();
  EXPECT_EQ(log.lines().back(), "the sound could not be played: no output device called Nowhere");
  board.set_output(std::string("Speakers A"));
  ASSERT_TRUE(board.play(Jingle::Tada).ok());
  while (sim.writes("a").empty()) std::this_thread::yield();
}

TEST_F(BoardTest, AFailedStartOfComStopsTheBoard) {
  LogCapture log;
  SoundBoard board(sim, cache, std::nullopt, 1.0f, [] { return Status(Error("could not start COM")); });
  while (log.lines().empty()) std::this_thread::yield();
  EXPECT_EQ(log.lines().front(), "the soundboard is off: could not start COM");
  // The board marks itself stopped before it logs, so play is certain to fail once the line is
  // there.
  EXPECT_EQ(board.play(Jingle::Boo).error().text(), "the soundboard has stopped: the channel is closed");
}

}  // namespace
}  // namespace lvx::audio
