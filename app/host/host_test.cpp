/*
 * Checks what a fresh host starts with, what a settings change does to the running sound and when
 * it reaches the settings file. Every test works on a HostRig, whose simulated files, sound,
 * player and doors note what the host does to them; the tests drive the host through its free
 * functions and then compare the call log, the saved files and the host's own state. A stored
 * settings file has to be in place before rig.make(), and where start-up calls would get in the
 * way the log is cleared before the step under test.
 */
#include "app/host/host.h"

#include <gtest/gtest.h>

#include "app/host/player.h"
#include "app/host/sound.h"
#include "common/log.h"
#include "tests/support/host/host_rig.h"

namespace lvx {
namespace {

using testing::HostRig;

struct HostFixture : ::testing::Test {
  HostRig rig;
  LogCapture log;

  void make_with(Settings stored) {
    rig.files.put_settings(rig.data / "settings.json", stored);
    rig.make();
  }
  Host& host() { return *rig.host; }
  // Runs the sound as the host loop would, with the player already running.
  void start_everything() {
    rig.player_runs(true);
    start_player_and_sound(host());
    set_mic(host(), true);
  }
};

TEST_F(HostFixture, AnEmptyDataFolderGivesTheFirstStartDefaults) {
  rig.make();
  Settings expected = Settings::defaults();
  expected.vocals = 0.4f;
  EXPECT_EQ(settings_copy(host()), expected);
  EXPECT_FALSE(settings_copy(host()).guided);
  EXPECT_TRUE(host().line_state->entries_ahead().empty());
  EXPECT_FALSE(party_busy(host()));
  EXPECT_EQ(host().vocal_mode, VocalMode::Off);
  EXPECT_EQ(rig.log.calls(), std::vector<std::string>{"start_board default"});  // no sound starts here
}

TEST_F(HostFixture, VocalsStartAtPointFourAndReachTheFileWithTheNextChange) {
  Settings stored;
  // Differs from the 0.4 a host starts with, so the file shows later whether that level has been
  // saved.
  stored.vocals = 0.0f;
  stored.output = "Speakers";
  stored.boardVolume = 0.3f;
  make_with(stored);
  EXPECT_FLOAT_EQ(settings_copy(host()).vocals, 0.4f);
  EXPECT_EQ(rig.sound.board()->output, "Speakers");
  EXPECT_FLOAT_EQ(rig.sound.board()->level, 0.3f);

  host_tick_and_save(host());
  // Starting at 0.4 does not count as a change, so this tick leaves the stored 0.0 alone.
  EXPECT_FLOAT_EQ(rig.files.settings_at(rig.data / "settings.json")->vocals, 0.0f);
  ASSERT_TRUE(change_settings(host(), [](Settings s) -> Result<Settings> {
                s.volume = 0.7f;
                return s;
              }).ok());
  host_tick_and_save(host());
  EXPECT_FLOAT_EQ(rig.files.settings_at(rig.data / "settings.json")->vocals, 0.4f);
}

TEST_F(HostFixture, APatchThatChangesNothingMakesNoCalls) {
  rig.make();
  start_everything();
  rig.log.clear();
  const int saves = rig.files.saves();
  ASSERT_TRUE(change_settings(host(), [](Settings s) -> Result<Settings> { return s; }).ok());
  EXPECT_TRUE(rig.log.calls().empty());
  // A patch that gives back equal settings leaves the flag down, and with it down the tick below
  // writes no file.
  EXPECT_FALSE(host().settings_changed.load());
  host_tick_and_save(host());
  EXPECT_EQ(rig.files.saves(), saves);
}

TEST_F(HostFixture, ARefusedPatchLeavesEverySettingAsItWas) {
  rig.make();
  const Settings before = settings_copy(host());
  Status refused = change_settings(host(), [](const Settings&) -> Result<Settings> {
    return Error("unknown setting \"loudness\"");
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "unknown setting \"loudness\"");
  EXPECT_EQ(settings_copy(host()), before);
  EXPECT_FALSE(host().settings_changed.load());
}

// Each patch with the calls it must make, starting from a running engine and microphone.
TEST_F(HostFixture, SettingsChangesHaveTheirSideEffects) {
  struct Case {
    const char* why;
    std::function<void(Settings&)> patch;
    std::vector<std::string> calls;
  };
  // Each list is compared whole and in order, so a surplus call fails as well. For a new output
  // the soundboard moves first, the engine stops before its successor starts, and the microphone
  // restarts last.
  const std::vector<Case> cases = {
      {"a level only reaches the running sound", [](Settings& s) { s.volume = 0.9f; }, {}},
      {"the output moves the soundboard and restarts the sound and the microphones",
       [](Settings& s) { s.output = "Headphones"; },
       {"board set_output Headphones", "stop_engine #1", "start_engine mode=0 output=Headphones", "stop_mic Mic A",
        "start_mic Mic A"}},
      {"a new microphone restarts the microphones", [](Settings& s) { s.microphone = "Mic B"; },
       {"stop_mic Mic A", "start_mic Mic B"}},
      {"the own mixer stops the microphones", [](Settings& s) { s.ownVudev = true; }, {"stop_mic Mic A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A rig of its own keeps the engine, the microphone and the changed flag of one row from the
    // next.
    HostRig fresh;
    Settings stored;
    stored.microphone = "Mic A";
    fresh.files.put_settings(fresh.data / "settings.json", stored);
    fresh.make();
    fresh.player_runs(true);
    start_player_and_sound(*fresh.host);
    set_mic(*fresh.host, true);
    fresh.log.clear();
    ASSERT_TRUE(change_settings(*fresh.host, [&](Settings s) -> Result<Settings> {
                  c.patch(s);
                  return s;
                }).ok());
    EXPECT_EQ(fresh.log.calls(), c.calls);
    EXPECT_TRUE(fresh.host->settings_changed.load());
  }
}

TEST_F(HostFixture, TheOwnMixerSwitchedOffAgainStartsNoMicrophoneNorDoesASecondMicWhileOff) {
  Settings stored;
  stored.microphone = "Mic A";
  stored.ownVudev = true;
  make_with(stored);
  rig.log.clear();
  ASSERT_TRUE(change_settings(host(), [](Settings s) -> Result<Settings> {
                s.ownVudev = false;
                return s;
              }).ok());
  ASSERT_TRUE(change_settings(host(), [](Settings s) -> Result<Settings> {
                s.secondMicrophone = "Mic C";
                return s;
              }).ok());
  // set_mic was never called here, so lifting ownVudev or naming a second microphone must not
  // start one by itself.
  EXPECT_EQ(rig.log.count("start_mic"), 0u);
  EXPECT_EQ(rig.log.count("stop_mic"), 0u);
}

TEST_F(HostFixture, AFailedSettingsSaveIsReportedAndRetriedEveryTick) {
  rig.make();
  ASSERT_TRUE(change_settings(host(), [](Settings s) -> Result<Settings> {
                s.theme = Theme::Disco;
                return s;
              }).ok());
  rig.files.fail_saves("Read-only file system");
  host_tick_and_save(host());
  // A failed save must leave settings_changed set, or this second tick would have nothing to
  // retry.
  host_tick_and_save(host());
  // Tried at every tick, said once.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"could not save the settings: Read-only file system"}));
  // No new settings change is needed: the flag left up by the failed saves makes the next tick
  // write the theme.
  rig.files.fail_saves(std::nullopt);
  host_tick_and_save(host());
  EXPECT_EQ(rig.files.settings_at(rig.data / "settings.json")->theme, Theme::Disco);
  EXPECT_FALSE(host().settings_changed.load());
  // Two failed ticks and one good one: a failing save does not keep the doors from their tick.
  EXPECT_EQ(rig.doors->ticks.load(), 3);
}

TEST_F(HostFixture, ThePartyIsBusyWhileAnySongPlaysOrTheDoorsAreOpen) {
  rig.make();
  EXPECT_FALSE(party_busy(host()));
  // This song is not in the line, so it is the player alone that makes the party busy.
  rig.player.play(testing::query("Not A Line Song", "Someone", 200'000), 1000, true);
  EXPECT_TRUE(party_busy(host()));
  rig.player.play(testing::query("Not A Line Song", "Someone", 200'000), 1000, false);
  EXPECT_FALSE(party_busy(host()));
  rig.doors->open = true;
  EXPECT_TRUE(party_busy(host()));
}

TEST_F(HostFixture, ResumingAfterAnUpdateStartsTheSoundAgain) {
  rig.make();
  host().closing = true;
  // The mode is taken in although no engine may start while closing is set; the resume below
  // starts the engine.
  set_mode(host(), VocalMode::Ai);
  EXPECT_EQ(rig.log.count("start_engine"), 0u);
  resume_after_update(host());
  EXPECT_FALSE(host().closing.load());
  EXPECT_EQ(rig.log.count("start_engine"), 1u);
  resume_after_update(host());  // an engine runs: nothing more
  EXPECT_EQ(rig.log.count("start_engine"), 1u);
}

}  // namespace
}  // namespace lvx
