#include "platform/linux/shell/gtk_shell.h"

#include "common/json_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The toolkit, the web view, the font library and the accessibility bus keep caches for the
// life of the process; the leak checker of a sanitizer build is told about them, and about
// nothing of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libjavascriptcoregtk\nleak:libwebkit2gtk\nleak:libgtk-3\nleak:libgdk-3\n"
         "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libpango\nleak:libharfbuzz\n"
         "leak:libcairo\nleak:libatk\nleak:libatspi\nleak:libdbus-1\n";
}

namespace lvx {
namespace {

// The page drives the conversation: it calls the shell, reports each answer back through a
// command of its own, tries what it may not do, and reports the events it is sent.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>window.webkit.messageHandlers.lvx.postMessage({command: 'report', args: {step: 'inline script ran'}});</script>
<script type="module" src="/probe.js"></script>
</head><body>probe</body></html>)";

constexpr const char* kScript = R"(
const post = (command, args) =>
  window.webkit.messageHandlers.lvx.postMessage(args === undefined ? { command } : { command, args });
const report = (step, value) => post('report', { step, value });
window.lvxBridge = { deliver(name, payload) { report('event ' + name, payload); } };
(async () => {
  await report('echo', await post('echo', { n: 5, text: 'a"b</script>' }));
  await report('no args', await post('echo'));
  await report('refused', await post('secret', {}));
  location.href = 'http://127.0.0.1:9/elsewhere';
  setTimeout(() => report('still here', location.href), 300);
})();
)";

struct Reports {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

TEST(GtkShell, ServesThePageAnswersItsCallsGatesThemKeepsItHomeAndDeliversEvents) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Reports reports;
  std::atomic<bool> hopped{false};
  std::atomic<bool> finished{false};
  std::thread worker;

  ShellConfig config;
  // A key of its own, so a test run never meets a running program or another test.
  config.app_id = "app.lvx.vudev.shelltest" + std::to_string(::getpid());
  config.windows.push_back({"main", "index.html", "probe", 400, 300, {}, {}, true});
  config.commands_by_window["main"] = {"echo", "report"};
  config.serve = [](std::string_view path) -> Result<ServedPage> {
    if (path == "/probe.js") return ServedPage{"text/javascript", kScript, std::nullopt};
    if (path == "/index.html") {
      return ServedPage{"text/html", kPage, "default-src 'self'; connect-src 'none'"};
    }
    return Error("no such page");
  };
  config.setup = [&](WindowShell& shell) -> Status {
    // Window work from another thread is carried out on the GUI thread.
    worker = std::thread([&shell, &hopped, &finished] {
      std::shared_ptr<ShellWindow> main = shell.window("main");
      hopped = main != nullptr && main->set_zoom(0.9).ok() && main->inner_size().ok() && shell.monitors().ok();
      // Never hang the suite: a page that stops talking ends the run after 30 s.
      for (int i = 0; i < 300 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!finished.load()) shell.exit(2);
    });
    return {};
  };
  config.on_call = [&](WindowShell& shell, PageCall call) {
    const std::string payload = std::get<std::string>(call.payload);
    if (call.command == "echo") {
      call.reply({true, payload});
      return true;
    }
    if (call.command != "report") return false;
    reports.add(payload);
    call.reply({true, "null"});
    if (payload.find("\"still here\"") != std::string::npos) {
      EXPECT_TRUE(shell.emit("view", R"({"quote":"\");x(\""})").ok());
    } else if (payload.find("event view") != std::string::npos) {
      finished = true;
      shell.exit(0);
    }
    return true;
  };

  GtkShell shell(config);
  Result<int> ran = shell.run();
  finished = true;
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(ran.ok()) << ran.error().text();
  EXPECT_EQ(ran.value(), 0);
  EXPECT_TRUE(hopped.load());

  // Compared as values: the page's key order is its own.
  std::vector<json::Value> got;
  {
    std::lock_guard lock(reports.mutex);
    for (const std::string& line : reports.lines) got.push_back(json::parse_value(line).value());
  }
  std::vector<json::Value> wanted;
  for (const char* line : {
                               R"({"step":"echo","value":{"ok":{"n":5,"text":"a\"b</script>"}}})",
                               R"({"step":"no args","value":{"ok":{}}})",
                               R"({"step":"refused","value":{"error":"Command secret not found"}})",
                               R"({"step":"still here","value":"lvx://app/index.html"})",
                               R"({"step":"event view","value":{"quote":"\");x(\""}})",
                           }) {
    wanted.push_back(json::parse_value(line).value());
  }
  // The inline script never ran, the navigation was refused, and the event's payload
  // arrived as data.
  EXPECT_EQ(got, wanted);
}

}  // namespace
}  // namespace lvx
