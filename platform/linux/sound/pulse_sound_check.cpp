#include "platform/linux/sound/pulse_sound.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

TEST_F(PulseTest, VolumesReadBackWithinTheServersRounding) {
  EXPECT_NE(pulse.stored_level(0.001f), 0.001f);
  EXPECT_NEAR(pulse.stored_level(0.001f), 0.001f, 1e-6f);
}

}  // namespace
}  // namespace lvx
