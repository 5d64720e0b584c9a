/*
 * Drives the sound control against a rig of fake devices and checks what reached them, what was
 * logged and which problems were stored. A test writes settings, makes the host, calls the
 * functions under test and then reads the rig's fakes and its call log. The captured log lines
 * show that a failure is reported, while the call log shows how often a device was really asked.
 * Several tests set the host's flags or settings directly, to reach states that otherwise need
 * another thread.
 */
#include "app/host/sound.h"

#include <gtest/gtest.h>

#include "app/host/player.h"
#include "common/log.h"
#include "tests/support/host/host_rig.h"

namespace lvx {
namespace {

using testing::HostRig;

struct SoundFixture : ::testing::Test {
  HostRig rig;
  LogCapture log;

  // The settings file has to be in place before the host is made from it. The helpers below read
  // rig.host, so a test calls this first.
  Host& make(Settings stored = Settings::defaults()) {
    rig.files.put_settings(rig.data / "settings.json", stored);
    rig.make();
    return *rig.host;
  }
  std::optional<ProblemKind> engine_problem() {
    std::lock_guard lock(rig.host->engine_mutex);
    return rig.host->engine.last_problem;
  }
  std::optional<ProblemKind> mic_problem(std::size_t slot) {
    std::lock_guard lock(rig.host->mics[slot].mutex);
    return rig.host->mics[slot].slot.last_problem;
  }
  std::vector<std::string> running_mic_names() {
    std::vector<std::string> out;
    for (const auto& mic : rig.sound.running_mics()) out.push_back(mic->device);
    return out;
  }
};

TEST_F(SoundFixture, WhileClosingOnlyOffIsAccepted) {
  Host& host = make();
  set_mode(host, VocalMode::Classic);
  ASSERT_TRUE(rig.sound.running_engine());
  EXPECT_EQ(rig.sound.running_engine()->start.mode, audio::EngineMode::Classic);
  host.closing = true;
  set_mode(host, VocalMode::Ai);
  // Still the one start from before: the refused call neither started an engine nor stopped the
  // running one.
  EXPECT_EQ(rig.log.count("start_engine"), 1u);
  EXPECT_TRUE(rig.sound.running_engine());
  set_mode(host, VocalMode::Off);
  EXPECT_FALSE(rig.sound.running_engine());
  EXPECT_EQ(host.vocal_mode, VocalMode::Off);
}

TEST_F(SoundFixture, TheSameModeAgainStartsAFreshEngineWithTheCurrentSettings) {
  Settings s;
  s.volume = 0.5f;
  s.master = 0.8f;
  Host& host = make(s);
  set_mode(host, VocalMode::Ai);
  set_mode(host, VocalMode::Ai);
  // The fake keeps stopped engines in this list, so the order of replacement can be checked.
  const auto engines = rig.sound.engines();
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_TRUE(engines[0]->stopped);
  EXPECT_FALSE(engines[1]->stopped);
  const auto& start = engines[1]->start;
  EXPECT_EQ(start.models_folder, rig.data / "models");
  EXPECT_EQ(start.program, "spotify");
  // The two values of 0.4 come about differently: the vocals are the default setting, untouched by
  // master, and the music is 0.5 × 0.8.
  EXPECT_FLOAT_EQ(start.vocals, 0.4f);
  EXPECT_FLOAT_EQ(start.music, 0.4f);
  EXPECT_FLOAT_EQ(start.master, 0.8f);
}

TEST_F(SoundFixture, AStoredProblemKeepsTheSoundOffUntilTheHostChoosesAMode) {
  Host& host = make();
  rig.sound.fail_next_engine(audio::problem_error(ProblemKind::spotify_closed()));
  start_sound(host);
  EXPECT_EQ(engine_problem(), ProblemKind::spotify_closed());
  EXPECT_EQ(host.vocal_mode, VocalMode::Off);
  // The stored problem stops this second start before it reaches the devices, so the start count
  // and the log stay at one.
  start_sound(host);
  EXPECT_EQ(rig.log.count("start_engine"), 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"the sound engine did not start: Spotify is not running"});
  // An explicit choice clears the problem first, and the injected failure was used up by the first
  // start.
  set_mode(host, VocalMode::Ai);
  EXPECT_EQ(engine_problem(), std::nullopt);
  EXPECT_TRUE(rig.sound.running_engine());
}

TEST_F(SoundFixture, TheHostsMuteActsOnThePlayerWhileNoReadyEngineRuns) {
  Host& host = make();
  host.muted = true;
  sync_spotify_mute(host);
  sync_spotify_mute(host);  // already applied: no second call
  EXPECT_EQ(rig.log.matching("mute"), std::vector<std::string>{"mute spotify on"});

  // A ready engine carries the mute in its music level instead.
  set_mode(host, VocalMode::Ai);
  EXPECT_FLOAT_EQ(rig.sound.running_engine()->music, 0.0f);
  // The player's own mute is lifted now, though the host is still muted, because the engine
  // already plays the music at zero.
  sync_spotify_mute(host);
  EXPECT_EQ(rig.log.matching("mute").back(), "mute spotify off");

  // Cleared before the switch to Off, or set_mode would mute the player itself and the failing
  // calls below would have nothing to change.
  host.muted = false;
  set_mode(host, VocalMode::Off);
  rig.sound.fail_sessions("the sound server went away");
  host.muted = true;
  sync_spotify_mute(host);
  sync_spotify_mute(host);  // tried again, since the first failed
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"could not change Spotify's mute: the sound server went away",
                                                   "could not change Spotify's mute: the sound server went away"}));
}

TEST_F(SoundFixture, LevelsFollowTheSettingsAndTheMute) {
  Settings s;
  s.microphone = "Mic A";
  s.secondMicrophone = "Mic B";
  s.micVolume = 0.5f;
  s.secondMicVolume = 0.25f;
  s.master = 0.5f;
  s.boardVolume = 0.6f;
  s.volume = 0.8f;
  Host& host = make(s);
  set_mode(host, VocalMode::Ai);
  set_mic(host, true);
  const auto mics = rig.sound.running_mics();
  ASSERT_EQ(mics.size(), 2u);
  EXPECT_FLOAT_EQ(mics[0]->settings.gain, 0.5f);    // 0.5² × 4 × 0.5
  EXPECT_FLOAT_EQ(mics[1]->settings.gain, 0.125f);  // 0.25² × 4 × 0.5
  // 0.6 × 0.5 for the board, and 0.8 × 0.5 for the music on the next line.
  EXPECT_FLOAT_EQ(rig.sound.board()->level, 0.3f);
  EXPECT_FLOAT_EQ(rig.sound.running_engine()->music, 0.4f);

  host.muted = true;
  // Both flags are needed for full silence: muted zeroes the music, the microphones and the board,
  // while the vocals answer to hushing.
  host.hushing = true;
  apply_levels(host);
  // `mics` was taken before the change and still points at the running fakes, so this proves that
  // the levels were pushed without a restart.
  EXPECT_FLOAT_EQ(mics[0]->settings.gain, 0.0f);
  EXPECT_FLOAT_EQ(rig.sound.board()->level, 0.0f);
  EXPECT_FLOAT_EQ(rig.sound.running_engine()->music, 0.0f);
  EXPECT_FLOAT_EQ(rig.sound.running_engine()->vocals, 0.0f);

  EXPECT_FLOAT_EQ(mic_settings(Settings{}, 0, false).gain, 0.64f);  // 0.4² × 4 × 1
  Settings full;
  full.micVolume = 0.5f;
  // With master at its default of 1, 0.5² × 4 is exactly unity gain.
  EXPECT_FLOAT_EQ(mic_settings(full, 0, false).gain, 1.0f);
}

TEST_F(SoundFixture, WithoutAnEngineThePlayersOwnVolumeFollowsTheMaster) {
  Settings s;
  s.master = 0.7f;
  Host& host = make(s);
  apply_levels(host);
  EXPECT_EQ(rig.log.matching("volume"), std::vector<std::string>{"volume spotify 0.7"});
  set_mode(host, VocalMode::Ai);
  // Drops the volume line from the first half, so that an empty match below means no new call was
  // made.
  rig.log.clear();
  apply_levels(host);
  EXPECT_TRUE(rig.log.matching("volume").empty());
}

TEST_F(SoundFixture, MicrophonesAreChosenAndTheirFailuresKeptPerSlot) {
  // `names` is what the device listing returns; it matters when `first` is empty, as a named
  // microphone is used without a listing.
  struct Case {
    const char* why;
    std::optional<std::string> first;
    std::optional<std::string> second;
    bool own_mixer;
    Result<std::vector<std::string>> names;
    std::vector<std::string> running;
    std::optional<ProblemKind> problem0;
  };
  // In the fourth and fifth rows "Mic B" is named but must not run, because no first microphone
  // could be chosen.
  const std::vector<Case> cases = {
      {"both named", "Mic A", "Mic B", false, std::vector<std::string>{}, {"Mic A", "Mic B"}, std::nullopt},
      {"the first chosen by the system", std::nullopt, std::nullopt, false, std::vector<std::string>{"USB", "Built-in"},
       {"USB"}, std::nullopt},
      {"the second equals the chosen first", std::nullopt, "USB", false, std::vector<std::string>{"USB"}, {"USB"},
       std::nullopt},
      {"no microphone connected", std::nullopt, "Mic B", false, std::vector<std::string>{}, {},
       ProblemKind::mic_gone()},
      {"the listing fails", std::nullopt, "Mic B", false, Error("no sound server"), {},
       ProblemKind::other("no sound server")},
      {"the own mixer", "Mic A", "Mic B", true, std::vector<std::string>{}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A rig per row keeps running microphones and stored problems from leaking into the next one.
    HostRig fresh;
    Settings s;
    s.microphone = c.first;
    s.secondMicrophone = c.second;
    s.ownVudev = c.own_mixer;
    fresh.files.put_settings(fresh.data / "settings.json", s);
    fresh.sound.set_capture_names(c.names);
    fresh.make();
    set_mic(*fresh.host, true);
    std::vector<std::string> running;
    for (const auto& mic : fresh.sound.running_mics()) running.push_back(mic->device);
    EXPECT_EQ(running, c.running);
    // Declared after `fresh`, so the lock is released before the rig that owns the mutex is
    // destroyed.
    std::lock_guard lock(fresh.host->mics[0].mutex);
    EXPECT_EQ(fresh.host->mics[0].slot.last_problem, c.problem0);
  }
}

TEST_F(SoundFixture, AFailedMicrophoneLeavesTheOtherRunningAndOffClearsItsProblem) {
  Settings s;
  s.microphone = "Mic A";
  s.secondMicrophone = "Mic B";
  Host& host = make(s);
  rig.sound.fail_mic("Mic A", audio::problem_error(ProblemKind::mic_gone()));
  set_mic(host, true);
  // The name was known and just the start failed, so the second slot goes ahead, unlike when no
  // first microphone can be chosen.
  EXPECT_EQ(running_mic_names(), std::vector<std::string>{"Mic B"});
  EXPECT_EQ(mic_problem(0), ProblemKind::mic_gone());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"the microphone Mic A did not start: the microphone is gone or switched off"});
  set_mic(host, false);
  EXPECT_TRUE(running_mic_names().empty());
  EXPECT_EQ(mic_problem(0), std::nullopt);
}

TEST_F(SoundFixture, ADeviceCallThatThrowsBecomesAnError) {
  Host& host = make();
  // The throw hits the listing that set_mic makes to find a first microphone. It comes back as an
  // error result, which set_mic stores as slot 0's problem.
  rig.sound.throw_in_next_device_call();
  set_mic(host, true);
  EXPECT_EQ(mic_problem(0), ProblemKind::other("a sound device call panicked"));

  rig.sim.com.fail_with("no apartment");
  auto devices = list_devices(rig.sim.platform(), rig.sound);
  ASSERT_FALSE(devices.ok());
  EXPECT_EQ(devices.error().text(), "could not start COM: no apartment");
}

TEST_F(SoundFixture, TheOutputChangedDuringAnEngineStartStartsItAgain) {
  Host& host = make();
  bool changed = false;
  rig.sound.on_start_engine([&](const audio::EngineStart&) {
    // exchange returns the old value, so the first start goes on to change the output and the
    // second leaves here.
    if (std::exchange(changed, true)) return;
    // The callback runs inside set_mode, which holds mode_lock at this point but not
    // settings_mutex, so taking it does not deadlock.
    std::lock_guard lock(host.settings_mutex);
    host.settings.output = "Headphones";
  });
  set_mode(host, VocalMode::Ai);
  // The first start still used the old output. set_mode noticed the difference afterwards and went
  // round once more.
  EXPECT_EQ(rig.log.matching("start_engine"),
            (std::vector<std::string>{"start_engine mode=0 output=default", "start_engine mode=0 output=Headphones"}));
  ASSERT_TRUE(rig.sound.running_engine());
  EXPECT_EQ(rig.sound.running_engine()->start.output, "Headphones");
}

TEST_F(SoundFixture, DeviceListsAndParkedSessionsGoThroughWorkerThreads) {
  rig.sound.set_output_names(std::vector<std::string>{"Speakers"});
  rig.sound.set_capture_names(std::vector<std::string>{"USB"});
  auto devices = list_devices(rig.sim.platform(), rig.sound);
  ASSERT_TRUE(devices.ok());
  EXPECT_EQ(devices->outputs, std::vector<std::string>{"Speakers"});
  EXPECT_EQ(devices->microphones, std::vector<std::string>{"USB"});

  ASSERT_TRUE(check_spotify_volume(rig.sim.platform(), rig.sound, "spotify").ok());
  rig.sound.fail_sessions("no sessions");
  Status failed = check_spotify_volume(rig.sim.platform(), rig.sound, "spotify");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "no sessions");
  // Unparked, then unmuted; the failed unpark stops before the unmute.
  EXPECT_EQ(rig.log.matching("u"), (std::vector<std::string>{"unpark spotify", "unpark spotify"}));
  EXPECT_EQ(rig.log.matching("mute"), std::vector<std::string>{"mute spotify off"});
  // One listing and two volume checks make three worker runs, and COM is started for each.
  EXPECT_GE(rig.sim.com.starts(), 3);
}

}  // namespace
}  // namespace lvx
