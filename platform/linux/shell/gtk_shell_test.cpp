/*
 * Runs a real GtkShell three times against small pages served from memory and checks what those
 * pages report back. In each test run() blocks the test thread as the GUI thread, while a worker
 * started in setup emits events, kills processes or waits, and on_call gathers the page's
 * messages. The two threads share plain containers behind a mutex and an atomic finished flag. The
 * worker sets off the end of the run with exit(), or the page's last report does, and it is joined
 * before the results are compared. Without DISPLAY the tests are skipped.
 */
#include "platform/linux/shell/gtk_shell.h"

#include "common/json_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"

// The toolkit, the web view, the font library and the accessibility bus keep caches for the
// life of the process; the leak checker of a sanitizer build is told about them, and about
// nothing of ours.
extern "C" const char* __lsan_default_suppressions() {
  // Each line is a pattern the leak checker matches against the module, function or source file in
  // a leak's stack, so one matching frame hides that leak. The checker looks the function up by
  // its C name.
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

// Each await holds back the next step, so the reports arrive in a fixed order. The second echo
// leaves args out altogether instead of sending null. The address change is followed by a 300 ms
// wait, so that a navigation that did go through would have replaced the page before it could
// report its old address.
constexpr const char* kScript = R"(
const post = (command, args) =>
  window.webkit.messageHandlers.lvx.postMessage(args === undefined ? { command } : { command, args });
const report = (step, value) => post('report', { step, value });
window.lvxBridge = { deliverText(name, text) { report('event ' + name, JSON.parse(text)); } };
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
  // The command "secret", which the page also tries, is left out on purpose: its promise must
  // still settle, with an error, or the script would stop at that await.
  config.commands_by_window["main"] = {"echo", "report"};
  config.serve = [](std::string_view path) -> Result<ServedPage> {
    if (path == "/probe.js") return ServedPage{"text/javascript", kScript, std::nullopt};
    if (path == "/index.html") {
      // The policy allows scripts from the page's own origin, which lets /probe.js load, but has
      // no 'unsafe-inline', so the script written into the page is blocked.
      return ServedPage{"text/html", kPage, "default-src 'self'; connect-src 'none'"};
    }
    return Error("no such page");
  };
  // Setup starts the thread and returns at once. The thread's calls are carried out by the event
  // loop, so waiting for them here would block the very thread that has to serve them.
  config.setup = [&](WindowShell& shell) -> Status {
    // Window work from another thread is carried out on the GUI thread.
    worker = std::thread([&shell, &hopped, &finished] {
      std::shared_ptr<ShellWindow> main = shell.window("main");
      // The chain stops at the first failure and leaves hopped false, which the test checks after
      // the join.
      hopped = main != nullptr && main->set_zoom(0.9).ok() && main->inner_size().ok() && shell.monitors().ok();
      // Never hang the suite: a page that stops talking ends the run after 30 s.
      for (int i = 0; i < 300 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Exit code 2 makes a timed-out run fail the later check for 0.
      if (!finished.load()) shell.exit(2);
    });
    return {};
  };
  config.on_call = [&](WindowShell& shell, PageCall call) {
    const std::string payload = std::get<std::string>(call.payload);
    if (call.command == "echo") {
      // The payload goes back as the JSON text it came as, so {"n":5,...} reaches the page as
      // {"ok":{"n":5,...}}. A call without args is expected to come back as {"ok":{}}.
      call.reply({true, payload});
      return true;
    }
    if (call.command != "report") return false;
    reports.add(payload);
    call.reply({true, "null"});
    // "still here" is the last step of the page's script, so the event goes out after all other
    // answers are in. The page reports that event in turn, and this second report ends the run.
    if (payload.find("\"still here\"") != std::string::npos) {
      // The value is the text ");x(" with its quotes: pasted unescaped into a script it would
      // close the string and start a call.
      EXPECT_TRUE(shell.emit("view", R"({"quote":"\");x(\""})").ok());
    } else if (payload.find("event view") != std::string::npos) {
      finished = true;
      shell.exit(0);
    }
    return true;
  };

  GtkShell shell(config);
  Result<int> ran = shell.run();
  // Set here as well for a run that ended some other way, so the worker leaves its wait loop
  // promptly. It is not joinable if setup never ran; otherwise it must be joined before the shell
  // and the locals it refers to go away.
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

// The web processes this process started, by their ids.
std::vector<pid_t> own_web_processes() {
  // Walks /proc, where each process has a directory named by its number, and keeps direct children
  // of this process.
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then passed over.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const auto open = line.find('(');
    // The name in parentheses may itself hold spaces or a ")", so the last one is taken as its
    // end. From "812 (WebKitWebProces) S 790 ..." the text after close + 2 is "S 790 ...", giving
    // state S and parent 790.
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // The kernel cuts the name to 15 characters, hence the missing last letter. State Z is a
    // process that has ended but has not been reaped yet.
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces") && state != 'Z') {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

constexpr const char* kLivelyPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>lively</title><script type="module" src="/lively.js"></script></head>
<body>lively</body></html>)";
// "loaded" is posted each time the module runs, so a second one from the same window means its
// page was loaded again. The bridge is set up first, so an event sent after "loaded" finds its
// receiver.
constexpr const char* kLivelyScript = R"(
const post = (command) => window.webkit.messageHandlers.lvx.postMessage({ command });
window.lvxBridge = { deliverText(name) { post('event ' + name); } };
post('loaded');
)";

TEST(GtkShell, AWindowWhoseWebProcessEndsLoadsItsPageAgain) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  LogCapture log;
  std::mutex mutex;
  std::map<std::string, int> loads;                 // by window
  std::map<std::string, std::set<std::string>> heard;  // events by window
  std::vector<std::string> reloaded;                // the window that came back after each kill
  std::size_t killed = 0;
  std::thread worker;
  std::atomic<bool> finished{false};

  // Takes the mutex itself, so it must not be called while the caller holds it.
  const auto total_loads = [&] {
    std::lock_guard lock(mutex);
    int sum = 0;
    for (const auto& [window, count] : loads) sum += count;
    return sum;
  };
  // Polls every 100 ms for about 30 s and gives up early once the run has finished.
  const auto wait_for = [&](auto&& ready) {
    for (int i = 0; i < 300 && !finished.load(); ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };

  ShellConfig config;
  config.app_id = "app.lvx.vudev.crashtest" + std::to_string(::getpid());
  config.windows.push_back({"main", "index.html", "main", 400, 300, {}, {}, true});
  config.windows.push_back({"stage", "index.html", "stage", 400, 300, {}, {}, true});
  config.commands_by_window["main"] = {"loaded", "event view"};
  config.commands_by_window["stage"] = {"loaded", "event view"};
  config.serve = [](std::string_view path) -> Result<ServedPage> {
    if (path == "/lively.js") return ServedPage{"text/javascript", kLivelyScript, std::nullopt};
    if (path == "/index.html") return ServedPage{"text/html", kLivelyPage, std::nullopt};
    return Error("no such page");
  };
  config.on_call = [&](WindowShell&, PageCall call) {
    {
      std::lock_guard lock(mutex);
      if (call.command == "loaded") {
        ++loads[call.window];
      } else {
        heard[call.window].insert(call.command);
      }
    }
    call.reply({true, "null"});
    return true;
  };
  config.setup = [&](WindowShell& shell) -> Status {
    worker = std::thread([&] {
      if (wait_for([&] { return total_loads() == 2; })) {
        // Each window's page runs in a web process of its own.
        for (pid_t pid : own_web_processes()) {
          std::map<std::string, int> before;
          {
            std::lock_guard lock(mutex);
            before = loads;
          }
          const int sum = total_loads();
          ::kill(pid, SIGKILL);
          ++killed;
          // Waiting for the reload before the next kill ties each reload to one kill. A page that
          // never returns ends the loop, and the counts below then fail.
          if (!wait_for([&] { return total_loads() > sum; })) break;
          std::lock_guard lock(mutex);
          for (const auto& [window, count] : loads) {
            // With loads of main 1 and stage 1 before the kill, and main 1 and stage 2 after it,
            // "stage" is added.
            if (count > before[window]) reloaded.push_back(window);
          }
        }
        // The pages loaded again hear the events.
        (void)shell.emit("view", "{}");
        wait_for([&] {
          std::lock_guard lock(mutex);
          return heard["main"].contains("event view") && heard["stage"].contains("event view");
        });
      }
      finished = true;
      shell.exit(0);
    });
    return {};
  };

  GtkShell shell(config);
  Result<int> ran = shell.run();
  finished = true;
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(ran.ok()) << ran.error().text();

  EXPECT_EQ(killed, 2u);
  // The order of the kills follows the listing of /proc, so the names are sorted before comparing.
  std::sort(reloaded.begin(), reloaded.end());
  EXPECT_EQ(reloaded, (std::vector<std::string>{"main", "stage"}));
  // heard holds sets, so 1 says that the event arrived, not that it arrived just once.
  EXPECT_EQ(heard["main"].count("event view"), 1u);
  EXPECT_EQ(heard["stage"].count("event view"), 1u);
  std::vector<std::string> said;
  for (const std::string& line : log.lines()) {
    if (line.find("web process") != std::string::npos) said.push_back(line);
  }
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, (std::vector<std::string>{"the main page's web process ended (it crashed): loading the page again",
                                            "the stage page's web process ended (it crashed): loading the page again"}));
}

// Every event is noted before it is acted on, so the list posted for "ask" already ends with "ask
// {}". The list keeps growing after that, and "done" posts all of it.
constexpr const char* kListeningScript = R"(
const post = (command, args) => window.webkit.messageHandlers.lvx.postMessage({ command, args });
const heard = [];
window.lvxBridge = {
  deliverText(name, text) {
    heard.push(name + ' ' + text);
    if (name === 'ask') post('ping', heard.slice());
    if (name === 'done') post('heard', heard.slice());
  },
};
post('loaded', []);
)";

TEST(GtkShell, DeliversASnapshotAgainOnlyWhenItChangedOrThePageHadAnAnswer) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  std::mutex mutex;
  std::map<std::string, std::string> reports;  // by command, the page's list of heard events
  std::thread worker;
  std::atomic<bool> finished{false};
  // The lock is released before each sleep, so on_call can store the report being waited for.
  const auto reported = [&](const std::string& command) {
    for (int i = 0; i < 300 && !finished.load(); ++i) {
      {
        std::lock_guard lock(mutex);
        if (reports.contains(command)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };

  ShellConfig config;
  config.app_id = "app.lvx.vudev.snapshottest" + std::to_string(::getpid());
  config.windows.push_back({"main", "index.html", "main", 400, 300, {}, {}, true});
  config.commands_by_window["main"] = {"loaded", "ping", "heard"};
  // "view" alone is named as a snapshot; "reaction" is not, so its repeats must all reach the
  // page.
  config.snapshot_events = {"view"};
  config.serve = [](std::string_view path) -> Result<ServedPage> {
    // The page of the previous test is used again with another script behind the same path.
    if (path == "/lively.js") return ServedPage{"text/javascript", kListeningScript, std::nullopt};
    if (path == "/index.html") return ServedPage{"text/html", kLivelyPage, std::nullopt};
    return Error("no such page");
  };
  config.on_call = [&](WindowShell&, PageCall call) {
    {
      std::lock_guard lock(mutex);
      reports[call.command] = std::get<std::string>(call.payload);
    }
    call.reply({true, "null"});
    return true;
  };
  config.setup = [&](WindowShell& shell) -> Status {
    worker = std::thread([&] {
      if (reported("loaded")) {
        // Five times a and four times b should be heard as one a and one b, while both claps
        // arrive.
        for (int i = 0; i < 5; ++i) (void)shell.emit("view", R"({"v":"a"})");
        for (int i = 0; i < 4; ++i) (void)shell.emit("view", R"({"v":"b"})");
        for (int i = 0; i < 2; ++i) (void)shell.emit("reaction", R"("clap")");
        (void)shell.emit("ask", "{}");
        // The page's copy may now be the answer's: the same snapshot goes to it once more.
        if (reported("ping")) {
          (void)shell.emit("view", R"({"v":"b"})");
          (void)shell.emit("view", R"({"v":"b"})");
          (void)shell.emit("done", "{}");
          // Without this wait the exit below could overtake the page's final report.
          reported("heard");
        }
      }
      finished = true;
      shell.exit(0);
    });
    return {};
  };

  GtkShell shell(config);
  Result<int> ran = shell.run();
  finished = true;
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(ran.ok()) << ran.error().text();

  const auto list = [](std::initializer_list<const char*> items) {
    json::Value wanted = json::parse_value("[]").value();
    for (const char* item : items) wanted.push(json::Value(std::string(item)));
    return wanted;
  };
  std::lock_guard lock(mutex);
  // "done" is emitted after the ping report has come in, so a "heard" entry means both lists are
  // there to be parsed.
  ASSERT_TRUE(reports.contains("heard"));
  EXPECT_EQ(json::parse_value(reports["ping"]).value(),
            list({R"(view {"v":"a"})", R"(view {"v":"b"})", R"(reaction "clap")", R"(reaction "clap")", "ask {}"}));
  // The three events after the ping add two entries: the first b is delivered again although
  // unchanged, the second is dropped, and "done" follows.
  EXPECT_EQ(json::parse_value(reports["heard"]).value(),
            list({R"(view {"v":"a"})", R"(view {"v":"b"})", R"(reaction "clap")", R"(reaction "clap")", "ask {}",
                  R"(view {"v":"b"})", "done {}"}));
}

}  // namespace
}  // namespace lvx
