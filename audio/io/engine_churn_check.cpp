// The engine for a minute on the real process list while thousands of processes start
// and end: the watcher lists them fifty times a second, and nothing of that may stop the
// sound or leave the player parked.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/io/engine.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/process_churn.h"
#include "platform/sim/sim_sound.h"

namespace lvx::audio {
namespace {

using namespace std::chrono_literals;

// A child process named like the player, until the guard ends it.
struct NamedChild {
  explicit NamedChild(const char* name) {
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_NAME, name);
      while (true) ::pause();
    }
  }
  ~NamedChild() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid = 0;
};

TEST(EngineChurn, RunsForAMinuteWhileThousandsOfProcessesStartAndEnd) {
  NamedChild player("churnplayer");
  ASSERT_GT(player.pid, 0);
  LinuxEnvironment env;
  LinuxProcesses processes(env);
  SimSoundDevices sim(system_clock());
  sim.add_device(SoundDirection::Render, "speakers", std::string("Speakers"));
  sim.set_default_output("speakers");
  sim.set_player_signal([](std::uint64_t frame, int) { return 0.5f * std::sin(0.03f * static_cast<float>(frame)); });
  const std::uint64_t session = sim.add_session(static_cast<std::uint32_t>(player.pid), "speakers", 0.6f);
  // The list must show the child under its new name before the engine looks for it.
  while (!find_main_process(processes.list_processes().value_or(std::vector<ProcessInfo>{}), "churnplayer"))
    std::this_thread::sleep_for(1ms);

  test::ProcessCount count;
  test::ProcessChurn churn;
  ASSERT_TRUE(churn.running());
  EngineConfig config;
  config.mode = EngineMode::Classic;
  config.master = 0.8f;
  auto started = start_engine(EngineEnv{sim, process_lister(processes), system_clock(), [] { return Status{}; }, {}},
                              "churnplayer", config, 1.0f, 1.0f);
  ASSERT_TRUE(started.ok()) << started.error().text();
  Engine& engine = *started.value();
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(engine.status().problem, std::nullopt);
    count.made();  // often enough to see the ids wrap
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(engine.shared().parked.load());
  EXPECT_FLOAT_EQ(sim.session(session)->volume, 0.001f);
  EXPECT_GE(engine.status().seconds_played, 30u);
  started.value().reset();
  EXPECT_FLOAT_EQ(sim.session(session)->volume, 0.6f);
  EXPECT_GE(count.made(), 2'000);
}

}  // namespace
}  // namespace lvx::audio
