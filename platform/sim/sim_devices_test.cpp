/*
 * Checks the main-process lookup, the helper that runs a call on a COM thread, and the simulated
 * desktop, using small hand-made inputs.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/com.h"
#include "platform/processes.h"
#include "platform/sim/sim_platform.h"

namespace lvx {
namespace {

TEST(FindMainProcess, SkipsHelpersWhoseParentHasTheSameName) {
  const std::vector<ProcessInfo> processes{
      {"spotify", 12, 10},  // a helper of 10
      {"init", 1, 0},
      {"SPOTIFY", 10, 1},
      {"spotify-helper", 13, 10},
  };
  // Pid 12 is passed over because its parent, 10, has the same name once case is ignored; 10 has
  // parent 1, "init", so it is the answer.
  EXPECT_EQ(find_main_process(processes, "spotify"), 10u);
  EXPECT_EQ(find_main_process(processes, "Spotify.exe"), std::nullopt);
  // Each process is the other's parent here, so neither qualifies.
  EXPECT_EQ(find_main_process({{"spotify", 5, 6}, {"spotify", 6, 5}}, "spotify"), std::nullopt);
  EXPECT_EQ(find_main_process({}, "spotify"), std::nullopt);
}

TEST(RunOnComThread, StartsComFirstAndTurnsFailuresIntoErrors) {
  SimComThreads com;
  auto fine = run_on_com_thread<int>(com, [] { return Result<int>(7); });
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(*fine, 7);
  EXPECT_EQ(com.starts(), 1);

  // The exception comes back as an error with a fixed text; "boom" does not appear in it.
  auto panicked = run_on_com_thread<int>(com, []() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(panicked.ok());
  EXPECT_EQ(panicked.error().text(), "a sound device call panicked");

  com.fail_with("no apartment");
  bool called = false;
  auto refused = run_on_com_thread<int>(com, [&] {
    called = true;
    return Result<int>(1);
  });
  // The flag shows that the callable is never run when COM cannot be started.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "could not start COM: no apartment");
  EXPECT_FALSE(called);
}

TEST(SimDesktop, RecordsWhatWasMinimisedAndRaised) {
  SimDesktop desktop;
  desktop.add_window(5, 10);
  desktop.set_foreground_now(5);
  EXPECT_EQ(desktop.foreground_window(), 5u);
  EXPECT_EQ(desktop.window_process(5), 10u);
  EXPECT_EQ(desktop.window_process(6), std::nullopt);
  desktop.minimise(5);
  // Window 7 was never added, yet it can become the foreground window.
  desktop.set_foreground(7);
  EXPECT_EQ(desktop.minimised(), std::vector<WindowId>{5});
  EXPECT_EQ(desktop.foreground_window(), 7u);
}

}  // namespace
}  // namespace lvx
