#include "app/updates/updates.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/host/sound.h"
#include "app/updates/release.h"
#include "app/updates/release_fixture.h"
#include "common/log.h"
#include "platform/sim/sim_installer.h"
#include "tests/support/fake_http_client.h"
#include "tests/support/host/host_rig.h"
#include "tests/support/test_certificate.h"

namespace lvx {
namespace {

namespace fs = std::filesystem;
using Code = UpdateState::Code;
using testing::FakeUpdateService;
using testing::SigningKey;

constexpr std::string_view kBytes = "#!/bin/sh\necho 'installing 0.5.0'\n";

UpdateState plain(Code code) {
  UpdateState state;
  state.code = code;
  return state;
}
UpdateState found(std::string version, std::string notes) {
  UpdateState state = plain(Code::Found);
  state.version = std::move(version);
  state.notes = std::move(notes);
  return state;
}
UpdateState fetching(std::uint8_t percent) {
  UpdateState state = plain(Code::Fetching);
  state.percent = percent;
  return state;
}

std::vector<std::string> lines_starting(const LogCapture& log, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

class UpdatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new testing::TempDir();
    auto trusted = testing::make_signing_key(keys_->path() / "trusted");
    auto other = testing::make_signing_key(keys_->path() / "other");
    ASSERT_TRUE(trusted.ok() && other.ok()) << "the minisign tool is needed";
    trusted_ = new SigningKey(*trusted);
    other_ = new SigningKey(*other);
  }
  static void TearDownTestSuite() {
    delete trusted_;
    delete other_;
    delete keys_;
  }

  void SetUp() override {
    ASSERT_TRUE(service_.started().ok());
    rig_.data = data_.path();
    host_ = rig_.make();
    context_ = UpdateContext{host_, http_, UpdaterConfig{service_.base(), trusted_->pubkey(), true, "0.4.0"},
                             [this] { shut_down(); }, installer_};
  }

  // What the shell's shutdown sequence does to the sound, recorded.
  void shut_down() {
    ++shutdowns_;
    started_before_shutdown_ = installer_->started().size();
    host_->closing.store(true);
    set_mic(*host_, false);
    set_mode(*host_, VocalMode::Off);
  }

  struct Release {
    std::string version = "0.5.0";
    std::string notes = "Faster songs";
    std::string signed_bytes = std::string(kBytes);
    std::string served_bytes = std::string(kBytes);
    std::string comment = "timestamp:1767225600\tversion:0.5.0";
    const SigningKey* key = nullptr;  // the trusted one unless set
    bool unsigned_release = false;
  };

  void publish(const Release& r) {
    std::string signature;
    if (!r.unsigned_release) {
      auto sig = (r.key ? r.key : trusted_)->sign(r.signed_bytes, r.comment);
      ASSERT_TRUE(sig.ok());
      signature = testing::base64_standard(*sig);
    }
    service_.set_file("lvx-" + r.version, r.served_bytes);
    service_.set_document(R"({"version":")" + r.version + R"(","notes":")" + r.notes +
                          R"(","pub_date":"2026-12-01T10:00:00Z","platforms":{")" + std::string(release_target()) +
                          R"(":{"url":")" + service_.file_url("lvx-" + r.version) + R"(","signature":")" + signature +
                          R"("}}})");
  }

  UpdateState state() const { return update_state_copy(host_->updates); }

  static inline testing::TempDir* keys_ = nullptr;
  static inline SigningKey* trusted_ = nullptr;
  static inline SigningKey* other_ = nullptr;

  FakeUpdateService service_;
  testing::TempDir data_;
  testing::HostRig rig_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<HttpClient> http_ = std::make_shared<CurlHttpClient>();
  std::shared_ptr<SimInstaller> installer_ = std::make_shared<SimInstaller>();
  UpdateContext context_;
  int shutdowns_ = 0;
  std::size_t started_before_shutdown_ = 99;
};

TEST_F(UpdatesTest, ALookFindsANewerReleaseAndKeepsItPending) {
  publish({});
  run_update_look(context_);
  EXPECT_EQ(state(), found("0.5.0", "Faster songs"));
  const auto pending = pending_update_copy(host_->updates);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->url, service_.file_url("lvx-0.5.0"));

  const auto seen = service_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/" + std::string(FakeUpdateService::kAccess) + "/latest.json");
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "LorvaneVudev/0.4.0");
}

TEST_F(UpdatesTest, LookOutcomes) {
  const PendingUpdate earlier{"0.4.5", "", "https://earlier", "sig"};
  struct Case {
    const char* why;
    std::string document;
    int status;
    UpdateState state;
    bool keeps_pending;
  };
  const std::string target(release_target());
  const Case cases[] = {
      {"the same version", R"({"version":"0.4.0","url":"u","signature":"s"})", 200, plain(Code::Latest), false},
      {"an older version", R"({"version":"0.3.9","url":"u","signature":"s"})", 200, plain(Code::Latest), false},
      {"a pre-release of the running one", R"({"version":"0.4.0-rc.2"})", 200, plain(Code::Latest), false},
      {"no notes", R"({"version":"0.6.0","url":"u","signature":"s"})", 200, found("0.6.0", ""), false},
      {"the service fails", R"({"version":"0.6.0"})", 500, plain(Code::Failed), true},
      {"not a document", "<html>", 200, plain(Code::Failed), true},
      {"no semantic version", R"({"version":"0.6"})", 200, plain(Code::Failed), true},
      {"no download for this computer",
       R"({"version":"0.6.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", 200,
       plain(Code::Failed), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    set_pending_update(host_->updates, earlier);
    set_update_state(host_->updates, plain(Code::Unknown));
    service_.set_document(c.document, c.status);
    LogCapture log;
    run_update_look(context_);
    EXPECT_EQ(state(), c.state);
    const auto pending = pending_update_copy(host_->updates);
    if (c.keeps_pending) {
      EXPECT_EQ(pending, earlier);
      EXPECT_EQ(lines_starting(log, "could not look for updates: ").size(), 1u);
    } else if (c.state.code == Code::Latest) {
      EXPECT_FALSE(pending);
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST_F(UpdatesTest, AFailedLookNeverLogsTheServiceAddress) {
  service_.set_document("{}", 503);
  LogCapture log;
  run_update_look(context_);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "could not look for updates: the release document at \u2026/latest.json was answered 503 Service "
            "Unavailable");

  // Nothing listens there: the client's own error follows the hidden address.
  UpdateContext closed = context_;
  closed.config.service_base = "http://127.0.0.1:1/" + std::string(FakeUpdateService::kAccess);
  log.clear();
  run_update_look(closed);
  EXPECT_EQ(state(), plain(Code::Failed));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("could not look for updates: no release document from \u2026/latest.json: ", 0), 0u)
      << log.lines()[0];
  EXPECT_EQ(log.lines()[0].find(FakeUpdateService::kAccess), std::string::npos);
}

TEST(UpdateErrorText, HidesEveryOccurrenceOfTheAddress) {
  const std::string base = "https://updates.example/0123456789abcdefghijklmnopqrstuv";
  const Error error =
      error_with_cause("no release document from " + base + "/latest.json", Error("redirected to " + base + "/x"));
  EXPECT_EQ(update_error_text(error, base), "no release document from \u2026/latest.json: redirected to \u2026/x");
  EXPECT_EQ(update_error_text(Error("plain"), ""), "plain");
}

// The release document names what gets installed: only a secure address may serve it, or
// a service on this computer, as tests run one.
TEST(UpdateEndpoint, IsASecureAddressOrOneOnThisComputer) {
  const std::string access = "/0123456789abcdefghijklmnopqrstuv";
  struct Case {
    std::string base;
    bool taken;
  };
  const Case cases[] = {
      {"https://updates.example" + access, true},
      {"https://updates.example:8443" + access, true},
      {"http://127.0.0.1:8080" + access, true},
      {"http://localhost:8080" + access, true},
      {"http://[::1]:8080" + access, true},
      {"http://localhost" + access, true},
      {"http://updates.example" + access, false},
      {"http://10.0.0.1:8080" + access, false},
      {"http://127.0.0.1.updates.example" + access, false},
      {"http://localhost.updates.example" + access, false},
      {"http://127.0.0.1@updates.example" + access, false},
      {"http://localhost:8080@updates.example" + access, false},
      {"HTTPS://updates.example" + access, false},
      {"ftp://updates.example" + access, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto endpoint = update_endpoint(c.base);
    EXPECT_EQ(endpoint.ok(), c.taken);
    if (endpoint.ok()) {
      EXPECT_EQ(*endpoint, c.base + "/latest.json");
    }
  }
  EXPECT_EQ(update_endpoint("http://updates.example" + access).error().text(),
            "the update address http://updates.example" + access + "/latest.json is not a secure address");
}

TEST(UpdaterSettings, ComeFromTheConfigurationAndTheBuild) {
  auto context = ui::build_context(ui::AssetTable{});
  ASSERT_TRUE(context.ok());
  const UpdaterConfig config = updater_config(context->updater);
  EXPECT_EQ(config.pubkey, context->updater.pubkey);
  EXPECT_TRUE(config.require_signed_version);
  EXPECT_EQ(config.service_base, update_service_base());
  EXPECT_EQ(config.running_version, "0.4.0");
}

TEST_F(UpdatesTest, WithoutAServiceAddressUpdatesAreOff) {
  context_.config.service_base = "";
  run_update_look(context_);
  EXPECT_EQ(state(), plain(Code::Off));
  run_update_install(context_);
  EXPECT_EQ(state(), plain(Code::Off));
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(UpdatesTest, AnUnusableConfigurationFailsTheLook) {
  struct Case {
    const char* why;
    std::string base;
    std::string pubkey;
  };
  const Case cases[] = {
      {"a public key that is not one", service_.base(), "bm90IGEga2V5"},
      {"an address that is not a web address", "ftp://127.0.0.1/x", trusted_->pubkey()},
      {"an address without a host", "https:///x", trusted_->pubkey()},
      {"a blank inside the address", service_.base() + " x", trusted_->pubkey()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    set_update_state(host_->updates, plain(Code::Unknown));
    UpdateContext bad = context_;
    bad.config.service_base = c.base;
    bad.config.pubkey = c.pubkey;
    LogCapture log;
    run_update_look(bad);
    EXPECT_EQ(state(), plain(Code::Failed));
    EXPECT_EQ(lines_starting(log, "could not look for updates: ").size(), 1u);
  }
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(UpdatesTest, ARequestWhileACheckOrADownloadRunsIsDropped) {
  publish({});
  run_update_look(context_);
  const std::size_t before = service_.requests().size();
  for (const UpdateState& running : {plain(Code::Looking), fetching(12)}) {
    set_update_state(host_->updates, running);
    run_update_look(context_);
    EXPECT_EQ(state(), running);
    run_update_install(context_);
    EXPECT_EQ(state(), running);
  }
  EXPECT_EQ(service_.requests().size(), before);
  EXPECT_TRUE(installer_->prepared().empty());
}

TEST_F(UpdatesTest, AGoodReleaseIsBackedUpAndInstalledAfterTheShutdownSequence) {
  testing::write_whole_file(data_.path() / "settings.json", "{}");
  testing::write_whole_file(data_.path() / "lineup.json", "[]");
  set_mode(*host_, VocalMode::Ai);
  publish({});
  run_update_look(context_);
  LogCapture log;
  run_update_install(context_);

  EXPECT_EQ(installer_->prepared(), std::vector<std::string>{std::string(kBytes)});
  EXPECT_EQ(installer_->started().size(), 1u);
  EXPECT_EQ(shutdowns_, 1);
  EXPECT_EQ(started_before_shutdown_, 0u);
  EXPECT_TRUE(fs::exists(data_.path() / "backup" / "0.4.0" / "settings.json"));
  EXPECT_TRUE(fs::exists(data_.path() / "backup" / "0.4.0" / "lineup.json"));
  // The process would end now: nothing is given back.
  EXPECT_TRUE(host_->closing.load());
  EXPECT_EQ(rig_.sound.running_engine(), nullptr);
  EXPECT_EQ(state(), fetching(100));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(UpdatesTest, AnUntrustedDownloadIsRefusedAndNothingRuns) {
  struct Case {
    const char* why;
    Release release;
    std::string error;
  };
  Release tampered;
  tampered.served_bytes = std::string(kBytes) + "rm -rf ~\n";
  Release other_key;
  other_key.key = other_;
  Release unsigned_release;
  unsigned_release.unsigned_release = true;
  Release other_version;
  other_version.comment = "timestamp:1767225600\tversion:0.4.9";
  Release longer_word;
  longer_word.comment = "version:0.5.0-rc.1";
  Release no_version;
  no_version.comment = "timestamp:1767225600";
  const Case cases[] = {
      {"a tampered file", tampered, "the download is not trusted: the signature does not match the file"},
      {"another key", other_key, "the download is not trusted: the signature was made with the key"},
      {"no signature", unsigned_release, "the download is not trusted: the release is not signed"},
      {"signed for another version", other_version, "the signature is not for the version 0.5.0"},
      {"the version inside a longer word", longer_word, "the signature is not for the version 0.5.0"},
      {"no version signed", no_version, "the signature is not for the version 0.5.0"},
  };
  set_mode(*host_, VocalMode::Ai);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    set_update_state(host_->updates, plain(Code::Unknown));
    publish(c.release);
    run_update_look(context_);
    ASSERT_EQ(state().code, Code::Found);
    LogCapture log;
    run_update_install(context_);
    EXPECT_EQ(state(), plain(Code::NotInstalled));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("the update was not installed: ", 0), 0u);
    EXPECT_NE(log.lines()[0].find(c.error), std::string::npos) << log.lines()[0];
  }
  EXPECT_TRUE(installer_->prepared().empty());
  EXPECT_TRUE(installer_->started().empty());
  EXPECT_EQ(shutdowns_, 0);
  EXPECT_FALSE(host_->closing.load());
  EXPECT_NE(rig_.sound.running_engine(), nullptr);
  EXPECT_FALSE(fs::exists(data_.path() / "backup"));
}

TEST_F(UpdatesTest, AMissingDownloadIsNotInstalled) {
  publish({});
  run_update_look(context_);
  auto pending = *pending_update_copy(host_->updates);
  pending.url = service_.file_url("nothing-here");
  set_pending_update(host_->updates, pending);
  LogCapture log;
  run_update_install(context_);
  EXPECT_EQ(state(), plain(Code::NotInstalled));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "the update was not installed: the download was answered 404 Not Found");
}

TEST_F(UpdatesTest, TheVersionNeedNotBeSignedWhenTheConfigurationSaysSo) {
  Release r;
  r.comment = "timestamp:1767225600";
  publish(r);
  context_.config.require_signed_version = false;
  run_update_look(context_);
  run_update_install(context_);
  EXPECT_EQ(installer_->started().size(), 1u);
}

TEST_F(UpdatesTest, ABusyPartyOrNoFindRefusesTheInstall) {
  publish({});
  struct Case {
    const char* why;
    std::function<void()> make_busy;
    std::function<void()> calm;
  };
  const Case cases[] = {
      {"a song plays", [&] { rig_.player.play(testing::query("Song", "Singer", 200'000), 0, true); },
       [&] { rig_.player.show_nothing(); }},
      {"the doors are open", [&] { rig_.doors->open = true; }, [&] { rig_.doors->open = false; }},
  };
  run_update_look(context_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    c.make_busy();
    run_update_install(context_);
    EXPECT_EQ(state(), found("0.5.0", "Faster songs"));
    EXPECT_FALSE(host_->closing.load());
    c.calm();
  }
  EXPECT_EQ(service_.downloads(), 0u);

  set_pending_update(host_->updates, std::nullopt);
  set_update_state(host_->updates, plain(Code::Latest));
  run_update_install(context_);
  EXPECT_EQ(state(), plain(Code::Latest));
  EXPECT_EQ(service_.downloads(), 0u);
  EXPECT_TRUE(installer_->prepared().empty());
}

TEST_F(UpdatesTest, ASongStartingDuringTheDownloadGivesWayToTheParty) {
  publish({});
  run_update_look(context_);
  service_.on_download([&] { rig_.player.play(testing::query("Song", "Singer", 200'000), 0, true); });
  run_update_install(context_);
  EXPECT_EQ(state(), found("0.5.0", "Faster songs"));
  EXPECT_FALSE(host_->closing.load());
  EXPECT_TRUE(installer_->prepared().empty());
  EXPECT_EQ(shutdowns_, 0);

  // Later, with the song over, the same release is downloaded again and installed.
  service_.on_download({});
  rig_.player.show_nothing();
  run_update_install(context_);
  EXPECT_EQ(service_.downloads(), 2u);
  EXPECT_EQ(installer_->started().size(), 1u);
}

TEST_F(UpdatesTest, AnInstallerThatCannotBeUsedGivesTheSoundBack) {
  struct Case {
    const char* why;
    bool prepare_fails;
    int shutdowns;
    std::string line;
  };
  const Case cases[] = {
      {"it cannot be prepared", true, 0,
       "the update was not installed: the installer could not be prepared: disk full"},
      {"it cannot be started", false, 1, "the update was not installed: exec format error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    shutdowns_ = 0;
    installer_->fail_prepare(c.prepare_fails ? std::optional<std::string>("disk full") : std::nullopt);
    installer_->fail_start(c.prepare_fails ? std::nullopt : std::optional<std::string>("exec format error"));
    set_mode(*host_, VocalMode::Ai);
    const int engines_before = static_cast<int>(rig_.sound.engines().size());
    publish({});
    set_update_state(host_->updates, plain(Code::Unknown));
    run_update_look(context_);
    LogCapture log;
    run_update_install(context_);
    EXPECT_EQ(state(), plain(Code::NotInstalled));
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(shutdowns_, c.shutdowns);
    EXPECT_FALSE(host_->closing.load());
    EXPECT_EQ(host_->vocal_mode, VocalMode::Ai);
    ASSERT_NE(rig_.sound.running_engine(), nullptr);
    EXPECT_EQ(rig_.sound.running_engine()->number, engines_before + c.shutdowns);
    EXPECT_TRUE(rig_.sound.running_mics().empty());
  }
  EXPECT_TRUE(installer_->started().empty());
}

TEST_F(UpdatesTest, AShutdownUnderWayKeepsItsClosingFlag) {
  publish({});
  run_update_look(context_);
  host_->closing.store(true);
  service_.on_download([&] { rig_.player.play(testing::query("Song", "Singer", 200'000), 0, true); });
  run_update_install(context_);
  EXPECT_EQ(state(), found("0.5.0", "Faster songs"));
  EXPECT_TRUE(host_->closing.load());

  service_.on_download({});
  rig_.player.show_nothing();
  installer_->fail_start("exec format error");
  run_update_install(context_);
  EXPECT_EQ(state(), plain(Code::NotInstalled));
  EXPECT_TRUE(host_->closing.load());
  EXPECT_EQ(rig_.sound.running_engine(), nullptr);
}

TEST_F(UpdatesTest, DownloadProgressIsReportedAsPercent) {
  const std::string sig = trusted_->sign(kBytes, "version:0.5.0").value();
  set_pending_update(host_->updates, PendingUpdate{"0.5.0", "", "https://downloads.example/lvx", sig});
  set_update_state(host_->updates, found("0.5.0", ""));
  struct Step {
    std::uint64_t received;
    std::uint64_t total;
    std::uint8_t percent;
  };
  const Step steps[] = {{0, 0, 0},        {370, 1000, 37},   {999, 1000, 99}, {1000, 1000, 100},
                        {500, 0, 0},      {1500, 1000, 100}, {1, 3, 33}};
  std::vector<std::uint8_t> seen;
  auto fake = std::make_shared<testing::FakeHttpClient>([&](const HttpRequest& request) -> Result<HttpResponse> {
    EXPECT_EQ(request.timeout, kDownloadTimeout);
    for (const Step& s : steps) {
      request.on_progress(s.received, s.total);
      const UpdateState now = state();
      EXPECT_EQ(now.code, Code::Fetching);
      seen.push_back(now.percent);
    }
    return HttpResponse{.status = 200, .body = std::string(kBytes)};
  });
  context_.http = fake;
  run_update_install(context_);
  std::vector<std::uint8_t> expected;
  for (const Step& s : steps) expected.push_back(s.percent);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(installer_->started().size(), 1u);
}

class ThrowingHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest&) override { throw std::runtime_error("broken"); }
};

TEST_F(UpdatesTest, AJobThatEndsAbnormallyLeavesNotInstalledAndOnlyAnInstallResumes) {
  // A check crashes while a real shutdown is under way: its closing flag stays, no sound starts.
  UpdateContext crashing = context_;
  crashing.http = std::make_shared<ThrowingHttpClient>();
  host_->closing.store(true);
  update_job_thread(crashing, UpdateJob::Look);
  EXPECT_EQ(state(), plain(Code::NotInstalled));
  EXPECT_TRUE(host_->closing.load());
  EXPECT_TRUE(rig_.sound.engines().empty());

  host_->closing.store(false);
  publish({});
  run_update_look(context_);
  UpdateContext failing_hook = context_;
  failing_hook.before_exit = [this] {
    shut_down();
    throw std::runtime_error("the hook broke");
  };
  update_job_thread(failing_hook, UpdateJob::Install);
  EXPECT_EQ(state(), plain(Code::NotInstalled));
  EXPECT_FALSE(host_->closing.load());
  EXPECT_EQ(host_->vocal_mode, VocalMode::Ai);
  EXPECT_NE(rig_.sound.running_engine(), nullptr);
  EXPECT_TRUE(installer_->started().empty());
}

TEST_F(UpdatesTest, AJobRunsOnAThreadOfItsOwnAndLetsGoOfTheHost) {
  context_.config.service_base = "";
  const long references = host_.use_count();
  // Off is set without any request, so the job's thread is seen through the state alone.
  start_update_thread(context_, UpdateJob::Look);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((state().code != Code::Off || host_.use_count() > references) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(state(), plain(Code::Off));
  EXPECT_EQ(host_.use_count(), references);
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
}  // namespace lvx
