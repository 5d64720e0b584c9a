/*
 * Runs App against a simulated shell, platform and sound system and checks set-up, page calls, a
 * second start, shutdown, context building and the Spotify addresses. In the fixture, parts()
 * supplies recording loops, jobs and commands, build() makes the App and a SimShell from its
 * configuration, and start() also runs set-up. A test changes the parts before it hands them to
 * build() or start(), because App takes them over. Loop bodies run at once on the calling thread,
 * so the recorded order is the order of set-up. The open search test instead talks to a local TLS
 * server through the real client.
 */
#include "app/main/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/host/sound.h"
#include "common/log.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_shell.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_certificate.h"
#include "tests/support/host/host_rig.h"
#include "ui/app_context.h"

namespace lvx {

// Stays outside the unnamed namespace: GoogleTest finds PrintTo by argument-dependent lookup,
// which searches the namespace of PageReply.
void PrintTo(const PageReply& reply, std::ostream* out) { *out << (reply.ok ? "ok " : "failed ") << reply.json; }

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HostRig;

// Answers the few commands these tests call; the real table belongs to the commands.
struct StandInCommands {
  // Guards the two lists while dispatch writes them; the tests read them without it, once the
  // answers are in.
  std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<CommandPayload> payloads;

  // Records the call before looking at its name, so an unknown command also shows up in seen.
  // Returning false says that nobody will answer, and the page then gets "Command ... not found".
  bool dispatch(const std::shared_ptr<CommandContext>& context, CommandCall call) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(call.name);
      payloads.push_back(call.payload);
    }
    if (call.name == "view") {
      // "null" stands for a Host that is not registered yet, so a reply with the version also
      // proves that set-up registered it.
      call.reply({true, context->host() ? "{\"version\":\"0.4.0\"}" : "null"});
      return true;
    }
    if (call.name == "open_stage" || call.name == "toggle_full_screen") {
      // The error text becomes a JSON string by plain quoting, which is enough for the texts used
      // here, as they hold no quotes or backslashes.
      Status done = call.name == "open_stage" ? context->app().open_stage() : context->app().toggle_full_screen();
      call.reply(done.ok() ? CommandReply{true, "null"} : CommandReply{false, "\"" + done.error().text() + "\""});
      return true;
    }
    if (call.name == "change_settings") {
      // Changes no setting itself: the test writes the Host's settings first, and this only asks
      // for the refit that follows such a change.
      Status fitted = context->app().fit_main_window();
      call.reply(fitted.ok() ? CommandReply{true, "null"} : CommandReply{false, "\"" + fitted.error().text() + "\""});
      return true;
    }
    if (call.name == "slow") {
      // Answers later from a thread of its own, as a long command task does.
      std::thread([reply = call.reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reply({true, "\"late\""});
      }).detach();
      // The call counts as taken although its answer is still to come; the copied reply function
      // keeps the way back to the page open.
      return true;
    }
    return false;
  }
};

// Member order matters: members go in reverse order, so the shell, whose hooks point to app and
// whose page server refers to context, is destroyed before both, and the rig and the commands
// outlive them all.
struct AppFixture : ::testing::Test {
  HostRig rig;
  StandInCommands commands;
  std::vector<std::string> started;  // thread bodies in the order they were started
  std::mutex started_mutex;
  int after_shutdown = 0;
  // An empty asset table will do, because these tests fetch no page.
  ui::AppContext context = build_context(ui::AssetTable{}).value();
  std::unique_ptr<App> app;
  std::unique_ptr<SimShell> shell;

  void note(std::string what) {
    std::lock_guard lock(started_mutex);
    started.push_back(std::move(what));
  }

  AppParts parts() {
    AppParts p(rig.sim.platform());
    p.sound = &rig.sound;
    p.make_host = [this](const std::filesystem::path& folder) {
      // The rig takes over the folder that set-up resolved, so a test that stores files under
      // /data beforehand finds them used by the new Host.
      rig.data = folder;
      return rig.make();
    };
    p.loops.party_housekeeping = [this](std::shared_ptr<Host>) { note("party_housekeeping"); };
    p.loops.reaction_relay = [this](EventSink&, std::shared_ptr<Host>) { note("reaction_relay"); };
    p.loops.guest_search_worker = [this](std::shared_ptr<Host>) { note("guest_search_worker"); };
    // Emits one event of its own, so a test can tell that the sink handed to the loops leads to
    // the shell.
    p.loops.view_publisher = [this](EventSink& events, std::shared_ptr<Host>) {
      note("view_publisher");
      (void)events.emit("view", "{}");
    };
    p.loops.spotify_starter = [this](std::shared_ptr<Host>) { note("spotify_starter"); };
    p.updates.look = [this] { note("update look"); };
    p.updates.install = [this] { note("update install"); };
    p.dispatch = [this](const std::shared_ptr<CommandContext>& c, CommandCall call) {
      return commands.dispatch(c, std::move(call));
    };
    // Counts the runs, so a test can see that the last saves happen exactly once.
    p.after_shutdown = [this](Host&) { ++after_shutdown; };
    // Runs each body at once on this thread, so the order is plain to see.
    p.spawn = [](std::function<void()> body) -> Status {
      body();
      return {};
    };
    return p;
  }

  // Stops short of set-up, which lets a test arrange failures on the finished shell first. It also
  // sets the data folder, so a folder failure must be arranged after this call.
  void build(AppParts p) {
    rig.sim.folders.set_data_folder("/data");
    app = std::make_unique<App>(std::move(p));
    shell = std::make_unique<SimShell>(app->shell_config(context));
  }
  Status start(AppParts p) {
    build(std::move(p));
    return shell->start();
  }
};

TEST_F(AppFixture, SetUpRepairsThePlayerCreatesTheHostFitsTheWindowThenStartsTheThreadsInOrder) {
  Settings stored = Settings::defaults();
  stored.uiScale = 0.5f;
  // Must be stored before start, since set-up takes the scale from the settings of the Host it has
  // just made.
  rig.files.put_settings("/data/settings.json", stored);
  ASSERT_TRUE(start(parts()).ok());

  ASSERT_NE(app->host(), nullptr);
  EXPECT_EQ(app->commands()->host(), app->host());
  EXPECT_EQ(app->host()->data_folder, std::filesystem::path("/data"));
  const auto calls = rig.log.calls();
  // An ASSERT, because the lines below index the first three calls and must not run on a shorter
  // list.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "unpark spotify");
  EXPECT_EQ(calls[1], "mute spotify off");
  // rfind with position 0 can match only at the front, so a result of 0 means that the call begins
  // with "start_board".
  EXPECT_EQ(calls[2].rfind("start_board", 0), 0u);  // the host comes after the repair

  const SimWindowState main = *shell->state("main");
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_EQ(main.inner, (PhysicalSize{580, 533}));
  EXPECT_EQ(main.zoom, 0.5);

  // "update look" stands second although it is no loop: set-up calls the job directly between the
  // first and second spawn.
  EXPECT_THAT(started, ElementsAre("party_housekeeping", "update look", "reaction_relay", "guest_search_worker",
                                   "view_publisher", "spotify_starter"));
  // The loops' events go to the windows.
  EXPECT_EQ(shell->events_named("view").size(), 1u);
}

TEST_F(AppFixture, AFailedRepairOfThePlayerIsLoggedAndSetUpGoesOn) {
  // Made before start, so that it catches the line logged during set-up.
  LogCapture log;
  rig.sound.fail_sessions("the sound server went away");
  ASSERT_TRUE(start(parts()).ok());
  EXPECT_THAT(log.lines(), ElementsAre("could not check the Spotify volume: the sound server went away"));
  EXPECT_NE(app->host(), nullptr);
  // Five loops and the update look: the failed repair costs none of them.
  EXPECT_EQ(started.size(), 6u);
}

TEST_F(AppFixture, SetUpFailsWithoutADataFolderOrWhenTheWindowCannotBeFittedOrAThreadCannotStart) {
  {
    SCOPED_TRACE("no data folder");
    build(parts());
    // Comes after build, which sets a working folder. The next build sets it again, so this
    // failure does not reach the cases below.
    rig.sim.folders.fail_with("HOME is not set");
    Status set_up = shell->start();
    ASSERT_FALSE(set_up.ok());
    EXPECT_EQ(set_up.error().text(), "HOME is not set");
    EXPECT_EQ(app->host(), nullptr);
    EXPECT_TRUE(started.empty());
  }
  {
    SCOPED_TRACE("the window cannot be shown");
    build(parts());
    // The show step belongs to fitting the window, which comes before the first spawn; that is why
    // the started list is still empty.
    shell->fail("show", "the display went away");
    EXPECT_FALSE(shell->start().ok());
    EXPECT_TRUE(started.empty());
  }
  {
    SCOPED_TRACE("no thread can be made");
    AppParts p = parts();
    // Refuses the first loop already; set-up must hand back the spawn's own error text unchanged.
    p.spawn = [](std::function<void()>) -> Status { return Error("failed to spawn thread"); };
    Status set_up = start(std::move(p));
    ASSERT_FALSE(set_up.ok());
    EXPECT_EQ(set_up.error().text(), "failed to spawn thread");
  }
}

// Without a session bus a second start is not handed over; the data folder's lock turns it
// away before it touches the player or the stored files.
TEST_F(AppFixture, ACopyThatFindsTheDataFolderTakenEndsBeforeItTouchesAnything) {
  AppParts p = parts();
  std::vector<std::filesystem::path> claimed;
  p.claim_data_folder = [&](const std::filesystem::path& folder) -> Result<bool> {
    claimed.push_back(folder);
    // false means that another copy holds the folder, while an Error would mean that the lock
    // could not be tried; the next test covers that.
    return false;
  };
  Status set_up = start(std::move(p));
  ASSERT_FALSE(set_up.ok());
  EXPECT_EQ(set_up.error().text(), "Lorvane Vudev already runs with the data folder /data");
  EXPECT_EQ(claimed, std::vector<std::filesystem::path>{"/data"});
  // An empty log shows that neither the volume repair nor the making of the Host touched the
  // sound. The streamed front() is evaluated only when the check fails, so never on an empty list.
  EXPECT_TRUE(rig.log.calls().empty()) << rig.log.calls().front();
  EXPECT_EQ(app->host(), nullptr);
  EXPECT_TRUE(started.empty());
  // The shell had created the window from its configuration, but set-up ended before the step that
  // shows it.
  EXPECT_FALSE(shell->state("main")->visible);
}

TEST_F(AppFixture, ALockThatCannotBeTakenIsLoggedAndTheProgramGoesOn) {
  AppParts p = parts();
  p.claim_data_folder = [](const std::filesystem::path&) -> Result<bool> {
    // The cause is joined with a colon and the logger puts its own text in front in the same way,
    // which gives the three-part line expected below.
    return error_with_cause("the lock file could not be locked", Error("No locks available"));
  };
  LogCapture log;
  ASSERT_TRUE(start(std::move(p)).ok());
  EXPECT_THAT(log.lines(), ElementsAre("could not lock the data folder: the lock file could not be locked: No locks available"));
  EXPECT_NE(app->host(), nullptr);
  EXPECT_EQ(started.size(), 6u);
}

TEST_F(AppFixture, EachWindowMayCallOnlyItsOwnCommands) {
  ASSERT_TRUE(start(parts()).ok());
  // The stage is not created at start, so it has to be opened before it can call anything.
  ASSERT_TRUE(app->open_stage().ok());

  struct Case {
    const char* window;
    const char* command;
    PageReply reply;
    // The reply is worded alike whether the shell refuses a call or the commands do not know it,
    // so only this tells the two apart.
    bool reaches_commands;
  };
  // The last cases show that names are matched exactly: another case, a trailing blank or a mere
  // beginning of a command name is refused.
  const Case cases[] = {
      {"main", "view", {true, "{\"version\":\"0.4.0\"}"}, true},
      {"stage", "view", {true, "{\"version\":\"0.4.0\"}"}, true},
      // Allowed for the window but unknown to the commands.
      {"main", "plugin:event|listen", {false, "\"Command plugin:event|listen not found\""}, true},
      // Not on the stage's list: refused before any command sees it.
      {"stage", "open_stage", {false, "\"Command open_stage not found\""}, false},
      {"stage", "line_add", {false, "\"Command line_add not found\""}, false},
      {"elsewhere", "view", {false, "\"Command view not found\""}, false},
      {"main", "View", {false, "\"Command View not found\""}, false},
      {"main", "view ", {false, "\"Command view  not found\""}, false},
      {"main", "line", {false, "\"Command line not found\""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " calls " + c.command);
    // Taken before each call, since seen keeps growing over the cases; a rise means that the call
    // got past the window's list.
    const std::size_t before = commands.seen.size();
    EXPECT_EQ(shell->invoke(c.window, c.command), c.reply);
    EXPECT_EQ(commands.seen.size() > before, c.reaches_commands);
  }
}

TEST_F(AppFixture, TheCallsPayloadReachesTheCommandsAsItCame) {
  ASSERT_TRUE(start(parts()).ok());
  (void)shell->invoke("main", "view", "{\"host\":1}");
  std::future<PageReply> bytes = shell->invoke_async("main", "view", std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_EQ(bytes.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Asserted first, because both entries are indexed below. The two std::get calls then check the
  // kind as well: text must arrive as a string and bytes as a byte vector, or they throw.
  ASSERT_EQ(commands.payloads.size(), 2u);
  EXPECT_EQ(std::get<std::string>(commands.payloads[0]), "{\"host\":1}");
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(commands.payloads[1]), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(AppFixture, AShortCallIsAnsweredWhileALongOneRuns) {
  // Must come before start, because shell_config copies the lists into the shell's configuration.
  // Without the grant the shell would refuse "slow" before the commands saw it.
  context.permissions.windows[0].commands.push_back("slow");
  ASSERT_TRUE(start(parts()).ok());
  std::future<PageReply> slow = shell->invoke_async("main", "slow", std::string("{}"));
  EXPECT_TRUE(shell->invoke("main", "view").ok);
  // A wait of zero only looks: the slow answer sleeps 200 ms, so it is still open when the short
  // call has been answered. The get below then waits for it.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(slow.get(), (PageReply{true, "\"late\""}));
}

TEST_F(AppFixture, ASecondStartRestoresAndFocusesTheControlWindowWithoutShowingIt) {
  build(parts());
  // Before set-up the window is still hidden: a second start must not show it early.
  auto config = app->shell_config(context);
  // Without the set-up hook the shell starts but nothing fits or shows the window, which is the
  // state a very early second start meets.
  config.setup = nullptr;
  SimShell bare(config);
  ASSERT_TRUE(bare.start().ok());
  SimWindowState state = *bare.state("main");
  // Minimized by hand, so that the restore has something to undo.
  state.minimized = true;
  bare.set_state("main", state);
  bare.second_start();
  const SimWindowState after = *bare.state("main");
  EXPECT_FALSE(after.minimized);
  EXPECT_TRUE(after.focused);
  EXPECT_FALSE(after.visible);

  // Both steps now fail, and the hook has to ignore the results; there is no check after it, as
  // coming through is the test.
  bare.fail("unminimize", "no");
  bare.fail("focus", "no");
  bare.second_start();  // failures are of no consequence
  bare.close("main");
  bare.second_start();  // nor is a missing window
}

TEST_F(AppFixture, ClosingTheControlWindowEndsTheProgramAfterTheShutdown) {
  ASSERT_TRUE(start(parts()).ok());
  ASSERT_TRUE(app->open_stage().ok());

  shell->close("stage");
  // Closing the stage alone must neither set an exit code nor begin the shutdown.
  EXPECT_EQ(shell->exit_code(), std::nullopt);
  EXPECT_FALSE(app->host()->closing.load());

  // Opened again so that closing the control window can be seen to take the stage with it.
  ASSERT_TRUE(app->open_stage().ok());
  shell->close("main");
  EXPECT_EQ(shell->exit_code(), 0);
  EXPECT_FALSE(shell->state("stage").has_value());
  EXPECT_TRUE(app->host()->closing.load());
  // Closing the window leads to Exit and from there to shut_down; a count of 1 shows that the path
  // was taken once.
  EXPECT_EQ(after_shutdown, 1);
  // Nothing reaches the windows any more.
  EXPECT_FALSE(shell->emit("view", "{}").ok());
}

TEST_F(AppFixture, TheApplicationHandleDrivesTheWindows) {
  ASSERT_TRUE(start(parts()).ok());
  // No stage has been opened in this test: the first toggle has to bring one up in full screen,
  // and the second, sent from the stage itself, takes full screen off again.
  EXPECT_EQ(shell->invoke("main", "toggle_full_screen"), (PageReply{true, "null"}));
  EXPECT_TRUE(shell->state("stage")->full_screen);
  EXPECT_EQ(shell->invoke("stage", "toggle_full_screen"), (PageReply{true, "null"}));
  EXPECT_FALSE(shell->state("stage")->full_screen);

  // A changed scale refits the control window from the host's settings.
  {
    // Held only for the write and released before the refit, which reads the same settings.
    std::lock_guard lock(app->host()->settings_mutex);
    app->host()->settings.uiScale = 0.5f;
  }
  SimWindowState main = *shell->state("main");
  // A maximized window shows that the refit also leaves that state, not just that it sets a size.
  main.maximized = true;
  shell->set_state("main", main);
  EXPECT_TRUE(shell->invoke("main", "change_settings").ok);
  EXPECT_FALSE(shell->state("main")->maximized);
  EXPECT_EQ(shell->state("main")->inner, (PhysicalSize{580, 533}));
  // The shell's failure reaches the page.
  shell->fail("set_zoom", "the web view is gone");
  EXPECT_EQ(shell->invoke("main", "change_settings"), (PageReply{false, "\"the web view is gone\""}));
  // Lifts the arranged failure, so that it does not affect what follows.
  shell->fail("set_zoom", std::nullopt);

  app->start_update_install();
  EXPECT_EQ(started.back(), "update install");
}

TEST(ShutDownHost, LeavesThePlayerAsItFoundItAndSavesLast) {
  HostRig rig;
  Settings stored = Settings::defaults();
  stored.microphone = "Mic A";
  // Stored before the Host is made, so that set_mic below opens "Mic A", the name expected in the
  // log.
  rig.files.put_settings(rig.data / "settings.json", stored);
  Host& host = *rig.make();
  set_mode(host, VocalMode::Ai);
  set_mic(host, true);
  host.muted = true;
  {
    std::lock_guard lock(host.settings_mutex);
    host.settings.volume = 0.3f;
  }
  // Marks the volume as unsaved, so the last tick has something to write.
  host.settings_changed = true;
  // Drops the calls of the preparation; what is found below comes from the shutdown alone.
  rig.log.clear();

  shut_down_host(host);

  EXPECT_TRUE(host.closing.load());
  EXPECT_FALSE(host.muted.load());
  const auto calls = rig.log.calls();
  // Gives the position of a call in the log. A missing call fails the test by name and yields the
  // end position; EXPECT is used because ASSERT cannot stand in a lambda that returns a value.
  auto at = [&](const std::string& call) {
    auto it = std::find(calls.begin(), calls.end(), call);
    EXPECT_NE(it, calls.end()) << call;
    return it - calls.begin();
  };
  const auto cancel = at("cancel_sign_in");
  const auto mic = at("stop_mic Mic A");
  const auto engine = at("stop_engine #1");
  const auto volume = at("volume spotify 1");
  // Only the order is compared, not neighbouring positions, so other calls may come in between.
  EXPECT_LT(cancel, mic);
  EXPECT_LT(mic, engine);
  EXPECT_LT(engine, volume);
  // The player was put to full volume, yet the file keeps 0.3: the shutdown restores the player
  // without changing the singer's stored setting.
  EXPECT_EQ(rig.files.settings_at(rig.data / "settings.json")->volume, 0.3f);
  EXPECT_TRUE(rig.sound.running_mics().empty());
  // Closing: nothing starts the sound again.
  set_mode(host, VocalMode::Ai);
  // set_mode was called after closing was set, so it must leave the engine stopped.
  EXPECT_EQ(rig.sound.running_engine(), nullptr);
}

TEST(ShutDownHost, AMutedPlayerIsUnmutedWhenNoEngineRan) {
  HostRig rig;
  Host& host = *rig.make();
  host.muted = true;
  // Sends the mute to the player now. The log is cleared after it, so the one mute call found
  // later is the lifting by the shutdown.
  sync_spotify_mute(host);
  rig.log.clear();
  shut_down_host(host);
  EXPECT_THAT(rig.log.matching("mute"), ElementsAre("mute spotify off"));
  EXPECT_THAT(rig.log.matching("volume"), ElementsAre("volume spotify 1"));
}

}  // namespace
}  // namespace lvx

namespace lvx {
namespace {

TEST_F(AppFixture, ThePagesReachTheRealCommandsThroughTheirWindowsLists) {
  AppParts p = parts();
  p.dispatch = invoke_dispatch;
  ASSERT_TRUE(start(std::move(p)).ok());
  ASSERT_TRUE(app->open_stage().ok());

  for (const char* window : {"main", "stage"}) {
    SCOPED_TRACE(window);
    const PageReply view = shell->invoke(window, "view");
    ASSERT_TRUE(view.ok) << view.json;
    EXPECT_THAT(view.json, HasSubstr("\"version\":\"0.4.0\""));
  }
  const std::string add = R"({"singer":"Ann","song":{"uri":"spotify:track:1","title":"T","artist":"A","lengthMs":1000,"lyrics":"synced"}})";
  // The same command and payload go out from both windows, so the difference in the answers comes
  // from the window lists alone.
  EXPECT_EQ(shell->invoke("stage", "line_add", add), (PageReply{false, "\"Command line_add not found\""}));
  const PageReply added = shell->invoke("main", "line_add", add);
  EXPECT_EQ(added, (PageReply{true, "true"})) << added.json;
  // A name one letter short is refused, so the real commands are not matched by their beginnings
  // either.
  EXPECT_EQ(shell->invoke("main", "line_ad", add), (PageReply{false, "\"Command line_ad not found\""}));
  // The stage page's own full screen goes through the application handle.
  EXPECT_EQ(shell->invoke("stage", "toggle_full_screen"), (PageReply{true, "null"}));
  EXPECT_TRUE(shell->state("stage")->full_screen);
}

}  // namespace
}  // namespace lvx

namespace lvx {
namespace {

TEST(ContextOrExit, AContextThatCannotBeBuiltEndsTheProgramWithOneLineAndCode101) {
  // The good case runs in this process, as context_or_exit returns when the build succeeds.
  const ui::AppContext built = context_or_exit([] { return build_context(ui::AssetTable{}); });
  EXPECT_EQ(built.identity.identifier, "app.lvx.vudev");

  struct Case {
    const char* what;
    ContextBuilder build;
    const char* line;
  };
  // One case for each way a build can end badly: a returned error, a standard exception whose
  // message is logged, and a thrown int, which carries no message and leaves the bare sentence.
  const Case cases[] = {
      {"a failure", [] { return Result<ui::AppContext>(Error("the pages are missing")); },
       "^the generated context failed during its creation: the pages are missing\n$"},
      {"an exception", []() -> Result<ui::AppContext> { throw std::runtime_error("out of memory"); },
       "^the generated context failed during its creation: out of memory\n$"},
      {"something else thrown", []() -> Result<ui::AppContext> { throw 7; },
       "^the generated context failed during its creation\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs the call in a child process, since it ends the process it runs in. The pattern is
    // matched against the error stream and is anchored at both ends, so a second log line would
    // fail it.
    EXPECT_EXIT((void)context_or_exit(c.build), ::testing::ExitedWithCode(101), c.line);
  }
}

}  // namespace
}  // namespace lvx

namespace lvx {
namespace {

// The two open services on one server over TLS: the catalogue finds one song, the lookup
// knows its track id.
struct OpenServices {
  // These three are built in this order: the certificate is written into the directory, and the
  // server reads the certificate's files.
  testing::TempDir dir;
  testing::TestCertificate certificate = testing::make_test_certificate(dir.path(), "IP:127.0.0.1").value();
  testing::FakeServer server{certificate.cert_file, certificate.key_file};

  // The routes are set before the server starts. The catalogue's answer holds the title and artist
  // but no Spotify id; the id comes only from the lookup's answer.
  OpenServices() {
    server.server().Get("/search", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(
          R"({"data":[{"id":1,"title":"Blue Sky","duration":200,"rank":1,"artist":{"id":1,"name":"Ana"},"album":{"id":2,"title":"Days"}}],"total":1})",
          "application/json");
    });
    server.server().Post("/v2/spotify-id-from-metadata/json", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"([{"spotify_track_ids":["4uLU6hMCjMI75M1A2tKUQC"]}])", "application/json");
    });
  }

  // The program's client on these services; its agent trusts the test's certificate.
  Result<std::vector<Song>> search_with(SimPlatform& sim) {
    SpotifyClientOptions options;
    // Reads the addresses from the environment on each call, so one test can search before and
    // after setting them.
    options.services = program_spotify_services(sim.env);
    const std::filesystem::path ca = certificate.cert_file;
    // The path is captured by value, so the factory does not depend on this function's locals when
    // the client calls it.
    options.open_search_agent = [ca] { return std::make_shared<CurlHttpClient>(CurlHttpClientOptions{ca}); };
    return spotify_client_new(sim.platform(), std::move(options))->open_search("blue sky");
  }
};

TEST(ProgramSpotifyServices, TheOpenSearchWorksOnceBothAddressesAreGiven) {
  OpenServices services;
  ASSERT_TRUE(services.server.start().ok());
  const std::string base = services.server.base_url();
  SimPlatform sim;

  // With neither variable set, the search must fail with its own message instead of trying some
  // default address.
  auto unset = services.search_with(sim);
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(spotify_error_of(unset.error()), SpotifyError::other("the search without an account is not available"));

  // The trailing slash is there on purpose: it has to be dropped, or the client's own path would
  // follow a double slash and miss the "/search" route.
  sim.env.set("LVX_SEARCH_CATALOGUE", base + "/");
  // Here the path has to survive, as the lookup route lies under "/v2".
  sim.env.set("LVX_SEARCH_LOOKUP", base + "/v2");
  auto found = services.search_with(sim);
  ASSERT_TRUE(found.ok()) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  // The uri is "spotify:track:" with the id from the lookup, so this shows that both services were
  // asked and their answers joined.
  EXPECT_EQ((*found)[0].uri, "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  EXPECT_EQ((*found)[0].title, "Blue Sky");
  EXPECT_TRUE(services.server.requests().front().headers.count("User-Agent"));
}

TEST(ProgramSpotifyServices, AnAddressThatIsNotASecureWebAddressIsNotTaken) {
  struct Case {
    std::string value;
    std::string taken;  // empty: not taken
  };
  // In the case with \xc3 the literal is split because a hex escape takes in the hex digits that
  // follow, and the "a" of "ample" is one.
  const Case cases[] = {
      {"https://catalogue.example", "https://catalogue.example"},
      {"https://catalogue.example:8443/api/", "https://catalogue.example:8443/api"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"http://catalogue.example", ""},
      {"http://localhost:8080", ""},
      {"https://", ""},
      {"https:///search", ""},
      {"https://:443", ""},
      {"https://catalogue.example:", ""},
      {"https://./search", ""},
      {"https://catalogue.example:99999", ""},
      {"https://catalogue.example:0", ""},
      {"https://user@catalogue.example", ""},
      {"https://catalogue.example/a b", ""},
      {"https://catalogue.example/?q=x", ""},
      {"https://catalogue.example/#x", ""},
      {"https://catalogue.example/\x7f", ""},
      {"https://catalogue.ex\xc3" "ample", ""},
      {" https://catalogue.example", ""},
      {"HTTPS://catalogue.example", ""},
      {"catalogue.example", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A fresh platform for each case keeps one value from carrying over into the next.
    SimPlatform sim;
    sim.env.set("LVX_SEARCH_CATALOGUE", c.value);
    sim.env.set("LVX_SEARCH_LOOKUP", c.value);
    const SpotifyServices services = program_spotify_services(sim.env);
    EXPECT_EQ(services.catalogue, c.taken);
    // Both variables get the same value, so this shows that the lookup address passes through the
    // same check as the catalogue.
    EXPECT_EQ(services.lookup, c.taken);
  }
  // The other services keep their own addresses.
  SimPlatform sim;
  const SpotifyServices services = program_spotify_services(sim.env);
  // Compared with a default-made SpotifyServices instead of fixed text, so the test holds when a
  // default address changes.
  EXPECT_EQ(services.web_api, SpotifyServices{}.web_api);
  EXPECT_EQ(services.accounts, SpotifyServices{}.accounts);
}

}  // namespace
}  // namespace lvx
