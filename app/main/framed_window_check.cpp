// The control window fitted at start on a desktop whose window manager frames it, with the
// real window shell and web view: the framed window fits the screen and the page, zoomed
// to the fit, is not cut at the bottom. Runs on a screen of its own under a window manager
// (framed_desktop.sh).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "app/main/windows.h"
#include "common/json_reader.h"
#include "platform/linux/shell/gtk_shell.h"

// The toolkit, the web view, the font library and the accessibility bus keep caches for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libjavascriptcoregtk\nleak:libwebkit2gtk\nleak:libgtk-3\nleak:libgdk-3\n"
         "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libpango\nleak:libharfbuzz\n"
         "leak:libcairo\nleak:libatk\nleak:libatspi\nleak:libdbus-1\n";
}

namespace lvx {
namespace {

// The page tells the size of its viewport in its own pixels, which the zoom divides.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>fit</title><script type="module" src="/fit.js"></script></head>
<body style="margin:0">fit</body></html>)";
constexpr const char* kScript = R"(
const tell = () => window.webkit.messageHandlers.lvx.postMessage(
  { command: 'viewport', args: { width: window.innerWidth, height: window.innerHeight } });
window.addEventListener('resize', tell);
setInterval(tell, 200);
tell();
)";

struct Seen {
  std::mutex mutex;
  double width = 0;
  double height = 0;
  int reports = 0;
  std::chrono::steady_clock::time_point changed;
};

TEST(FramedControlWindow, FitsTheScreenWithItsFrameAndThePageIsNotCut) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  Seen seen;
  std::thread worker;
  std::atomic<bool> done{false};
  PhysicalSize outer, inner;
  std::optional<Monitor> monitor;

  ShellConfig config;
  config.app_id = "app.lvx.vudev.framedtest" + std::to_string(::getpid());
  WindowOptions main{"main", "index.html", "Lorvane Vudev", 1160, 1066, 520, 400, false};
  config.windows.push_back(main);
  config.commands_by_window["main"] = {"viewport"};
  config.serve = [](std::string_view path) -> Result<ServedPage> {
    if (path == "/fit.js") return ServedPage{"text/javascript", kScript, std::nullopt};
    if (path == "/index.html") return ServedPage{"text/html", kPage, std::nullopt};
    return Error("no such page");
  };
  config.on_call = [&](WindowShell&, PageCall call) {
    json::Value args = json::parse_value(std::get<std::string>(call.payload)).value();
    {
      std::lock_guard lock(seen.mutex);
      const double width = args["width"].as_double().value_or(0);
      const double height = args["height"].as_double().value_or(0);
      if (width != seen.width || height != seen.height) seen.changed = std::chrono::steady_clock::now();
      seen.width = width;
      seen.height = height;
      ++seen.reports;
    }
    call.reply({true, "null"});
    return true;
  };
  config.setup = [&](WindowShell& shell) -> Status {
    LVX_TRY(apply_ui_scale(shell, 1.0f));
    worker = std::thread([&] {
      // Settled: the page has reported and its viewport has not changed for 1.5 s.
      for (int i = 0; i < 300 && !done.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lock(seen.mutex);
        if (seen.reports > 0 && std::chrono::steady_clock::now() - seen.changed > std::chrono::milliseconds(1500)) {
          break;
        }
      }
      if (std::shared_ptr<ShellWindow> window = shell.window("main")) {
        outer = window->outer_size().value_or(PhysicalSize{});
        inner = window->inner_size().value_or(PhysicalSize{});
        monitor = window->current_monitor().value_or(std::nullopt);
      }
      shell.exit(0);
    });
    return {};
  };

  GtkShell shell(config);
  Result<int> ran = shell.run();
  done = true;
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(ran.ok()) << ran.error().text();
  ASSERT_TRUE(monitor.has_value());

  const PhysicalSize work = monitor->work_size;
  SCOPED_TRACE("window " + std::to_string(inner.width) + "x" + std::to_string(inner.height) + " in a frame of " +
               std::to_string(outer.width) + "x" + std::to_string(outer.height) + " on a work area of " +
               std::to_string(work.width) + "x" + std::to_string(work.height));
  // The screen is lower than the page: the window manager's frame is there and the framed
  // window takes the work area's whole height, no more.
  ASSERT_GT(outer.height, inner.height);
  EXPECT_EQ(outer.height, work.height);
  EXPECT_LE(outer.width, work.width);
  // The page was zoomed for the window it got: its whole height shows.
  std::lock_guard lock(seen.mutex);
  EXPECT_NEAR(seen.height, kMainBaseHeight, 1.5) << "the page's viewport is " << seen.width << "x" << seen.height;
}

}  // namespace
}  // namespace lvx
