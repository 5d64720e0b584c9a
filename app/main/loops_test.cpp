// The program's background loops as set-up starts them, on real threads, around an
// update install that fails after the shutdown sequence ran.
//
// The loops never end (they live as long as the program), so each scenario runs in a
// child process of its own that ends when the scenario is over; what went wrong is
// written to its error stream and shows in the test's failure.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/doors/doors.h"
#include "app/main/app.h"
#include "app/updates/release.h"
#include "app/updates/release_fixture.h"
#include "app/updates/updates.h"
#include "platform/linux/linux_installer.h"
#include "platform/sim/sim_shell.h"
#include "tests/support/doors/doors_rig.h"
#include "tests/support/test_certificate.h"
#include "ui/app_context.h"

namespace lvx {
namespace {

using namespace std::chrono_literals;
using testing::DoorsRig;

// Collects what did not hold; the child's exit code says whether anything did not.
struct Findings {
  std::vector<std::string> missed;

  // Waits up to 10 s of real time for the condition, the loops running meanwhile.
  void expect_soon(const std::string& what, const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!holds()) {
      if (std::chrono::steady_clock::now() > deadline) {
        missed.push_back(what);
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  void expect(const std::string& what, bool holds) {
    if (!holds) missed.push_back(what);
  }
  [[noreturn]] void end() {
    for (const std::string& line : missed) std::fprintf(stderr, "not so: %s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(missed.empty() ? 0 : 1);
  }
};

// An update whose package is no program: the hand-over fails once the shutdown ran.
void failed_install_then_a_party() {
  Findings findings;
  testing::TempDir dir;
  DoorsRig doors;
  testing::HostRig& rig = doors.rig;
  ManualClock& clock = rig.sim.clock;
  rig.sim.folders.set_data_folder(doors.folder);

  AppParts parts(rig.sim.platform());
  parts.make_host = [&doors](const std::filesystem::path&) {
    doors.start();
    return doors.host;
  };
  parts.loops = program_loops();
  App app(std::move(parts));
  ui::AppContext context = ui::build_context(ui::AssetTable{}).value();
  SimShell shell(app.shell_config(context));
  findings.expect("the program is set up", shell.start().ok());
  std::shared_ptr<Host> host = app.host();
  if (!host) findings.end();
  findings.expect_soon("the windows get views", [&] { return !shell.events_named("view").empty(); });

  auto key = testing::make_signing_key(dir.path() / "key");
  testing::FakeUpdateService service;
  findings.expect("the minisign tool and the update service are there", key.ok() && service.started().ok());
  if (!key.ok()) findings.end();
  const std::string package = "not a program\n";
  auto signature = key->sign(package, "timestamp:1767225600\tversion:0.5.0");
  service.set_file("lvx-0.5.0", package);
  service.set_document(R"({"version":"0.5.0","platforms":{")" + std::string(release_target()) + R"(":{"url":")" +
                       service.file_url("lvx-0.5.0") + R"(","signature":")" +
                       testing::base64_standard(signature.value_or("")) + R"("}}})");

  const UpdateContext update{host, std::make_shared<CurlHttpClient>(),
                             UpdaterConfig{service.base(), key->pubkey(), true, "0.4.0"},
                             [&] {
                               app.shut_down();
                               // The real sequence takes longer than a loop's pass: every
                               // loop sees the closing flag before the hand-over fails.
                               const std::uint64_t before = clock.sleeps();
                               const auto least = std::chrono::steady_clock::now() + 300ms;
                               const auto most = std::chrono::steady_clock::now() + 5s;
                               while ((clock.sleeps() < before + 500 || std::chrono::steady_clock::now() < least) &&
                                      std::chrono::steady_clock::now() < most) {
                                 std::this_thread::sleep_for(1ms);
                               }
                             },
                             std::make_shared<LinuxInstaller>(dir.path() / "installer")};
  run_update_look(update);
  run_update_install(update);
  findings.expect("the install failed", update_state_copy(host->updates).code == UpdateState::Code::NotInstalled);
  findings.expect("the program is no longer closing", !host->closing.load());

  // The next party, with every loop needed for it.
  const std::size_t views = shell.events_named("view").size();
  findings.expect("the doors open", !open_doors(*host, "After the update", {}).has_value());
  DoorsStore& store = doors.doors();
  std::string code;
  {
    std::lock_guard lock(store.party_mutex);
    if (store.party) code = store.party->code;
  }
  doors.room.set_photos(code, {testing::photo(7, 1)});
  doors.room.set_photo(7, testing::jpeg_bytes());
  doors.room.connect();
  doors.room.deliver(FromRoom{FromRoom::Guests{{testing::guest(1, "Ana")}}});
  doors.room.deliver(FromRoom{FromRoom::React{ReactionKind::clap}});
  doors.room.deliver(FromRoom{FromRoom::Search{1, 5, "blue sky"}});
  doors.room.deliver(FromRoom{FromRoom::Photos{{testing::photo(7, 1)}}});
  // Long enough that the manual clock, which every loop's sleep moves on, does not end it.
  rig.player.play(testing::query("Song", "Singer", 100ull * 3600 * 1000), 0);

  findings.expect_soon("reaction relay: the host sees the guest", [&] { return store.guests_here() == 1; });
  findings.expect_soon("reaction relay: the reaction is shown",
                       [&] { return !shell.events_named("reaction").empty(); });
  findings.expect_soon("reaction relay: the room gets the party's state",
                       [&] { return !doors.room.sent("state").empty(); });
  findings.expect_soon("reaction relay: the computer is kept awake", [&] { return rig.sim.awake.held(); });
  findings.expect_soon("guests' search worker: the guest's search is answered",
                       [&] { return !doors.room.sent("answer").empty(); });
  findings.expect_soon("party housekeeping: the guest's photo is fetched", [&] {
    for (const std::string& call : doors.room.calls())
      if (call == "photo " + code + " 7") return true;
    return false;
  });
  findings.expect_soon("view publisher: views go on", [&] { return shell.events_named("view").size() > views + 5; });
  findings.expect_soon("host loop: the show follows the song", [&] {
    return host->line_state->locked([](LineData& d) { return std::holds_alternative<ShowSinging>(d.show); });
  });
  findings.end();
}

TEST(ProgramLoops, EveryLoopGoesOnAfterAnUpdateThatCouldNotBeInstalled) {
  EXPECT_EXIT(failed_install_then_a_party(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lvx
