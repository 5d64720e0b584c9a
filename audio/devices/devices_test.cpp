/*
 * Checks the device name lists and lookups against simulated devices. Each DevicesTest case starts
 * with an empty simulation, adds devices in a chosen order and then queries them. That order
 * matters, because the expected results depend on which match is listed first. The ids passed to
 * add_device tell apart devices that share a name.
 */
#include "audio/devices/devices.h"

#include <gtest/gtest.h>

#include "audio/engine/problem.h"
#include "platform/sim/sim_sound.h"

namespace lvx::audio {
namespace {

using Names = std::vector<std::string>;

// "Virtual Camera" holds words of two ranks and must get the higher one; "my cable" and "camera"
// show that lower case does not match.
TEST(MicRank, WordsAreCaseSensitiveAndVirtualBeatsCamera) {
  struct Case {
    const char* name;
    int rank;
  } cases[] = {{"USB Mic", 0},          {"Camera Mic", 1},        {"Virtual Camera", 2}, {"CABLE Output", 2},
               {"my cable", 0},         {"Voicemod Virtual", 2},  {"Sonar Mic", 2},      {"camera", 0}};
  for (const auto& c : cases) EXPECT_EQ(mic_rank(c.name), c.rank) << c.name;
}

struct DevicesTest : ::testing::Test {
  ManualClock clock;
  SimSoundDevices sim{clock};
};

TEST_F(DevicesTest, MicrophonesListLikeliestFirstInAStableOrder) {
  // The ranks are 0, 2, 1, 0, 0, so the three ordinary microphones move to the front in their
  // added order, and the repeated "USB Mic" is kept twice.
  for (const char* n : {"USB Mic", "Virtual Mic", "Camera Mic", "Headset Mic", "USB Mic"})
    sim.add_device(SoundDirection::Capture, n, std::string(n));
  EXPECT_EQ(capture_device_names(sim).value(), (Names{"USB Mic", "Headset Mic", "USB Mic", "Camera Mic", "Virtual Mic"}));
}

TEST_F(DevicesTest, AnUnreadableNameFailsTheListButIsSkippedByLookups) {
  sim.add_device(SoundDirection::Render, "a", std::nullopt);
  sim.add_device(SoundDirection::Render, "b", std::string("Speakers"));
  EXPECT_FALSE(output_device_names(sim).ok());
  // Device "a" comes first but has no name to compare, so the search must pass over it to reach
  // "b".
  EXPECT_EQ(open_output_device(sim, std::string("Speak")).value().id, "b");
}

TEST_F(DevicesTest, OutputsMatchTheFirstContainingName) {
  EXPECT_EQ(output_device_names(sim).value(), Names{});
  EXPECT_EQ(open_output_device(sim, std::string("Speakers")).error().text(), "no output device called Speakers");
  sim.add_device(SoundDirection::Render, "1", std::string("HDMI"));
  sim.add_device(SoundDirection::Render, "2", std::string("Speakers (USB)"));
  sim.add_device(SoundDirection::Render, "3", std::string("Speakers"));
  // Device "3" is an exact match, yet "2" wins because it is listed earlier and contains the text.
  EXPECT_EQ(open_output_device(sim, std::string("Speakers")).value().id, "2");
  EXPECT_EQ(open_output_device(sim, std::string("")).value().id, "1");
  // The default is the last device here, so a lookup that simply took the first output would fail.
  sim.set_default_output("3");
  EXPECT_EQ(open_output_device(sim, std::nullopt).value().id, "3");
}

TEST_F(DevicesTest, MicrophonesMatchExactlyAndFindTheirHeadset) {
  sim.add_device(SoundDirection::Capture, "m1", std::string("Headset Mic"), std::string("Headset"));
  // Same name as m1 but another interface: find_mic must return m1, and its interface then leads
  // to the headphones.
  sim.add_device(SoundDirection::Capture, "m2", std::string("Headset Mic"), std::string("Other"));
  sim.add_device(SoundDirection::Capture, "m3", std::string("Lone Mic"), std::string("Lone"));
  sim.add_device(SoundDirection::Render, "speakers", std::string("Speakers"), std::string("Board"));
  sim.add_device(SoundDirection::Render, "phones", std::string("Headphones"), std::string("Headset"));
  sim.set_default_output("speakers");
  auto mic = find_mic(sim, "Headset Mic");
  ASSERT_TRUE(mic.ok());
  EXPECT_EQ(mic.value().id, "m1");
  // "Headset" is only part of a microphone's name, which is enough for outputs but not here.
  EXPECT_EQ(problem_from_error(find_mic(sim, "Headset").error()), ProblemKind::mic_gone());
  EXPECT_EQ(headset_output_for_mic(sim, mic.value()).value().id, "phones");
  // No output has the interface "Lone", so the default output is the answer.
  EXPECT_EQ(headset_output_for_mic(sim, find_mic(sim, "Lone Mic").value()).value().id, "speakers");
}

}  // namespace
}  // namespace lvx::audio
