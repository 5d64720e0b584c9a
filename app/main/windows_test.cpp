/*
 * Checks the window arithmetic and the order of shell calls against SimShell, whose window state
 * can be read and overwritten and whose operations can be made to fail by name. Each test starts
 * its own shell from control_window_config, so that `main` exists, and compares the state left
 * behind. Where a failure or a state is planted decides which step it reaches.
 */
#include "app/main/windows.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/log.h"
#include "platform/sim/sim_shell.h"

namespace lvx {
namespace {

// The panel comes off the height while the work area keeps the monitor's corner, so it lies along
// the bottom: 1080 less the default 48 is 1032. It must not be taller than the monitor, as the
// numbers are unsigned.
Monitor monitor_at(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, double scale = 1.0,
                   std::uint32_t panel = 48) {
  Monitor m;
  m.position = {x, y};
  m.size = {width, height};
  m.work_position = {x, y};
  m.work_size = {width, height - panel};
  m.scale_factor = scale;
  return m;
}

ShellConfig control_window_config() {
  ShellConfig config;
  WindowOptions main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Lorvane Vudev";
  main.width = 1160;
  main.height = 1066;
  main.visible = false;
  config.windows.push_back(main);
  return config;
}

// One row of the fit table. `outer` and `inner` describe the window before the fit and give its
// frame; `zoom`, `size` and `position` are what the fit must leave, `size` being the inner size in
// physical pixels.
struct FitCase {
  const char* why;
  Monitor monitor;
  PhysicalSize outer;
  PhysicalSize inner;
  float scale;
  double zoom;
  PhysicalSize size;
  PhysicalPosition position;
};

TEST(FitMainWindow, SizesZoomsAndCentresWithinTheWorkArea) {
  const Monitor desktop = monitor_at(0, 0, 1920, 1080);  // work area 1920 x 1032
  // First row: the frame is 16 x 39, so 1032 - 39 leaves 993, and (1920 - 1176) / 2 puts the left
  // edge at 372. Second row: 1032 - (533 + 39) is 460, half of it 230. Doubled screen: 1160 x 1066
  // fits in 1920 x 1080 logical units and becomes 2320 x 2132 pixels; half the spare 1520 is added
  // to the monitor's x.
  const FitCase cases[] = {
      {"the frame and panel leave 993 pixels of height", desktop, {1176, 1105}, {1160, 1066}, 1.0f, 993.0 / 1066,
       {1160, 993}, {372, 0}},
      {"half scale fits whole and is centred", desktop, {1176, 1105}, {1160, 1066}, 0.5f, 0.5, {580, 533}, {662, 230}},
      {"a small screen stops the zoom at 0.65", monitor_at(0, 0, 800, 600, 1.0, 0), {800, 600}, {800, 600}, 1.0f, 0.65,
       {800, 600}, {0, 0}},
      {"below 0.65 the zoom is the scale itself", monitor_at(0, 0, 640, 480, 1.0, 0), {640, 480}, {640, 480}, 0.5f, 0.5,
       {580, 480}, {30, 0}},
      {"a doubled screen sizes in physical pixels", monitor_at(1920, 0, 3840, 2160, 2.0, 0), {2320, 2132}, {2320, 2132},
       1.0f, 1.0, {2320, 2132}, {1920 + 760, 14}},
      {"a window without a frame on a screen without a panel", monitor_at(0, 0, 1920, 1080, 1.0, 0), {200, 200},
       {200, 200}, 1.0f, 1.0, {1160, 1066}, {380, 7}},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.why);
    SimShell shell(control_window_config());
    ASSERT_TRUE(shell.start().ok());
    SimWindowState state = *shell.state("main");
    state.inner = c.inner;
    state.frame = {c.outer.width > c.inner.width ? c.outer.width - c.inner.width : 0,
                   c.outer.height > c.inner.height ? c.outer.height - c.inner.height : 0};
    shell.set_state("main", state);

    ASSERT_TRUE(fit_main_window(*shell.window("main"), c.monitor, c.scale).ok());
    const SimWindowState after = *shell.state("main");
    EXPECT_NEAR(after.zoom, c.zoom, 1e-4);
    EXPECT_EQ(after.inner, c.size);
    EXPECT_EQ(after.position, c.position);
  }
}

TEST(FitMainWindow, WithoutAMonitorNothingChanges) {
  SimShell shell(control_window_config());
  ASSERT_TRUE(shell.start().ok());
  const SimWindowState before = *shell.state("main");
  ASSERT_TRUE(fit_main_window(*shell.window("main"), std::nullopt, 1.0f).ok());
  const SimWindowState after = *shell.state("main");
  EXPECT_EQ(after.inner, before.inner);
  EXPECT_EQ(after.zoom, before.zoom);
  EXPECT_EQ(after.position, before.position);
}

TEST(FitMainWindow, AShellFailureEndsTheFitAtThatStep) {
  SimShell shell(control_window_config());
  ASSERT_TRUE(shell.start().ok());
  // The size is set between the zoom and the position, so failing it shows one effect done and one
  // missing. Scale 0.5 gives a zoom that is exact in binary, which allows the plain comparison.
  shell.fail("set_inner_size", "the window system said no");
  Status fitted = fit_main_window(*shell.window("main"), monitor_at(0, 0, 1920, 1080), 0.5f);
  ASSERT_FALSE(fitted.ok());
  EXPECT_EQ(fitted.error().text(), "the window system said no");
  const SimWindowState after = *shell.state("main");
  EXPECT_EQ(after.zoom, 0.5);                   // done before the failure
  EXPECT_EQ(after.position, PhysicalPosition{});  // never reached
}

TEST(ApplyUiScale, ShowsAndFocusesTheControlWindowEvenWithoutAPrimaryMonitor) {
  for (bool primary : {true, false}) {
    SCOPED_TRACE(primary ? "with a primary monitor" : "without one");
    SimShell shell(control_window_config());
    ASSERT_TRUE(shell.start().ok());
    // The second argument picks the primary monitor by index; nullopt leaves none although one is
    // listed. The fit then does nothing and the configured height of 1066 stays, instead of the
    // work area's 1032.
    shell.set_monitors({monitor_at(0, 0, 1920, 1080)}, primary ? std::optional<std::size_t>(0) : std::nullopt);
    ASSERT_TRUE(apply_ui_scale(shell, 1.0f).ok());
    const SimWindowState after = *shell.state("main");
    EXPECT_TRUE(after.visible);
    EXPECT_TRUE(after.focused);
    EXPECT_EQ(after.inner, (primary ? PhysicalSize{1160, 1032} : PhysicalSize{1160, 1066}));
  }
}

TEST(ApplyUiScale, FitsAgainOnceTheWindowManagerHasFramedTheWindow) {
  SimShell shell(control_window_config());
  ASSERT_TRUE(shell.start().ok());
  ASSERT_TRUE(apply_ui_scale(shell, 1.0f).ok());
  // Hidden, the window had no frame: it took the work area's whole height.
  EXPECT_EQ(shell.state("main")->inner, (PhysicalSize{1160, 1032}));

  // Puts the window on the screen with a frame of 16 x 39, which runs the fit left by
  // apply_ui_scale: 1032 - 39 gives 993.
  shell.map("main", {16, 39});
  const SimWindowState framed = *shell.state("main");
  EXPECT_EQ(framed.inner, (PhysicalSize{1160, 993}));
  EXPECT_NEAR(framed.zoom, 993.0 / 1066, 1e-4);
  EXPECT_EQ(framed.position, (PhysicalPosition{372, 0}));

  // Only the first time it goes on the screen: later the user's size is theirs.
  SimWindowState resized = framed;
  // Another fit would bring back 1160 x 993, so this size surviving a second mapping shows that
  // the callback ran only once.
  resized.inner = {900, 700};
  resized.mapped = false;
  shell.set_state("main", resized);
  shell.map("main", {16, 39});
  EXPECT_EQ(shell.state("main")->inner, (PhysicalSize{900, 700}));
}

TEST(ApplyUiScale, AFailedFitOnceFramedIsLogged) {
  SimShell shell(control_window_config());
  ASSERT_TRUE(shell.start().ok());
  ASSERT_TRUE(apply_ui_scale(shell, 1.0f).ok());
  LogCapture log;
  // Planted after apply_ui_scale, whose own fit also sets the zoom and would hand the error back.
  // The callback has no caller to tell, so the log is where it shows.
  shell.fail("set_zoom", "the web view is gone");
  shell.map("main", {16, 39});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"could not fit the control window to its frame: the web view is gone"});
}

TEST(ApplyUiScale, AFailureIsHandedBack) {
  SimShell shell(control_window_config());
  ASSERT_TRUE(shell.start().ok());
  shell.fail("show", "cannot show");
  EXPECT_FALSE(apply_ui_scale(shell, 1.0f).ok());
  EXPECT_FALSE(shell.state("main")->visible);
}

TEST(RefitMainWindow, RestoresAMaximizedWindowAndFitsItOnItsMonitor) {
  SimShell shell(control_window_config());
  ASSERT_TRUE(shell.start().ok());
  SimWindowState state = *shell.state("main");
  state.maximized = true;
  shell.set_state("main", state);
  ASSERT_TRUE(refit_main_window(shell, 0.5f).ok());
  const SimWindowState after = *shell.state("main");
  EXPECT_FALSE(after.maximized);
  EXPECT_EQ(after.inner, (PhysicalSize{580, 533}));
  EXPECT_EQ(after.zoom, 0.5);
}

TEST(OpenStageWindow, OpensOnTheMonitorTheControlWindowIsNotOn) {
  SimShell shell(control_window_config());
  shell.set_monitors({monitor_at(0, 0, 1920, 1080), monitor_at(1920, 0, 1280, 720)}, 0);
  ASSERT_TRUE(shell.start().ok());
  // The stage opens at 100, 100 on the first monitor, so the expected 1920, 0 has to come from the
  // move to the second one.
  shell.place_new_windows(0, {100, 100});
  ASSERT_TRUE(open_stage_window(shell).ok());
  const SimWindowState stage = *shell.state("stage");
  EXPECT_EQ(stage.title, "Lorvane Vudev: Stage");
  EXPECT_EQ(stage.page, "stage.html");
  EXPECT_EQ(stage.inner, (PhysicalSize{960, 540}));
  EXPECT_EQ(stage.position, (PhysicalPosition{1920, 0}));
  EXPECT_TRUE(stage.visible);
  EXPECT_TRUE(stage.focused);
}

TEST(OpenStageWindow, StaysWhereTheShellPutItWithOneMonitorOrAnUnknownOne) {
  for (bool known : {true, false}) {
    SCOPED_TRACE(known ? "one monitor" : "the control window's monitor unknown");
    SimShell shell(control_window_config());
    shell.set_monitors(known ? std::vector<Monitor>{monitor_at(0, 0, 1920, 1080)}
                             : std::vector<Monitor>{monitor_at(0, 0, 1920, 1080), monitor_at(1920, 0, 1280, 720)},
                       0);
    // Set before start, so that it governs the control window too: with no monitor index its
    // current monitor is unknown, and the second monitor in the list must go unused.
    shell.place_new_windows(known ? std::optional<std::size_t>(0) : std::nullopt, {100, 100});
    ASSERT_TRUE(shell.start().ok());
    ASSERT_TRUE(open_stage_window(shell).ok());
    EXPECT_EQ(shell.state("stage")->position, (PhysicalPosition{100, 100}));
    EXPECT_TRUE(shell.state("stage")->focused);
  }
}

TEST(OpenStageWindow, AnOpenStageIsOnlyFocused) {
  SimShell shell(control_window_config());
  shell.set_monitors({monitor_at(0, 0, 1920, 1080), monitor_at(1920, 0, 1280, 720)}, 0);
  ASSERT_TRUE(shell.start().ok());
  ASSERT_TRUE(open_stage_window(shell).ok());
  SimWindowState moved = *shell.state("stage");
  moved.position = {50, 60};
  moved.inner = {1000, 600};
  shell.set_state("stage", moved);
  // Takes the focus off the stage, so that the later check proves the second call gave it back.
  ASSERT_TRUE(shell.window("main")->focus().ok());

  ASSERT_TRUE(open_stage_window(shell).ok());
  const SimWindowState stage = *shell.state("stage");
  EXPECT_EQ(stage.position, (PhysicalPosition{50, 60}));
  EXPECT_EQ(stage.inner, (PhysicalSize{1000, 600}));
  EXPECT_TRUE(stage.focused);
}

TEST(OpenStageWindow, AFailedPlacementLeavesTheWindowOpen) {
  SimShell shell(control_window_config());
  shell.set_monitors({monitor_at(0, 0, 1920, 1080), monitor_at(1920, 0, 1280, 720)}, 0);
  ASSERT_TRUE(shell.start().ok());
  // The monitor list is asked for after the window is created, so the error comes back with the
  // stage already there.
  shell.fail("monitors", "no monitor list");
  Status opened = open_stage_window(shell);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text(), "no monitor list");
  EXPECT_TRUE(shell.state("stage").has_value());
}

TEST(ToggleStageFullScreen, OpensTheStageFullScreenThenMakesItWindowed) {
  SimShell shell(control_window_config());
  ASSERT_TRUE(shell.start().ok());
  // The first call has to open the stage before switching it; the second finds it open and only
  // flips the flag.
  ASSERT_TRUE(toggle_stage_full_screen(shell).ok());
  ASSERT_TRUE(shell.state("stage").has_value());
  EXPECT_TRUE(shell.state("stage")->full_screen);
  ASSERT_TRUE(toggle_stage_full_screen(shell).ok());
  EXPECT_FALSE(shell.state("stage")->full_screen);
}

}  // namespace
}  // namespace lvx
