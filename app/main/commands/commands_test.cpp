// The command bodies that do more than hand their arguments on, through the host rig.

#include <gtest/gtest.h>

#include "app/host/host.h"
#include "app/show/wheel.h"
#include "app/main/commands/command_fixture.h"
#include "app/main/commands/lyrics_reply.h"
#include "app/records/lyrics_json.h"
#include "common/log.h"

using namespace std::chrono_literals;

namespace lvx {
namespace {

using testing::CommandFixture;
using testing::failed;
using testing::ok;

// The host's own account as a test scripts it.
class ScriptedAccount final : public SpotifyAccount {
 public:
  explicit ScriptedAccount(testing::CallLog& log) : log_(log) {}
  Status sign_in(std::optional<std::string_view>) override { return answer("sign_in"); }
  Status sign_out() override { return answer("sign_out"); }
  bool has_client_id() const override { return client_id; }
  Status web_resume() override { return answer("web_resume"); }

  // While set, sign_in, sign_out and web_resume all fail with this problem; it stays until the
  // test resets it. has_client_id ignores it.
  std::optional<SpotifyError> failure;
  bool client_id = false;

 private:
  Status answer(const char* call) {
    // Logged before the failure is looked at, so a test can count a call that was made and failed.
    log_.add(call);
    if (failure) return spotify_error(*failure);
    return {};
  }
  testing::CallLog& log_;
};

// A watcher whose snapshot the test sets.
class SetWatcher final : public NowPlayingWatcher {
 public:
  // Returns a copy made under the lock, so a caller never holds a reference into `now` while the
  // test changes it.
  NowPlaying snapshot() const override {
    std::lock_guard lock(mutex);
    return now;
  }
  void stop() override {}
  // Public because the test takes it as well when it changes `now`; mutable because snapshot() is
  // const.
  mutable std::mutex mutex;
  NowPlaying now;
};

// Playlists as the Web API would page them, 20 songs a page.
class PlaylistClient final : public SpotifyClient {
 public:
  bool is_signed_in() const override { return true; }
  bool is_signing_in() const override { return false; }
  void cancel_sign_in() override {}
  Status web_play(std::string_view) override { return Error("not here"); }
  Status web_pause() override { return Error("not here"); }
  Status web_seek(std::uint64_t) override { return Error("not here"); }
  Result<std::vector<Song>> web_search(std::string_view) override { return Error("not here"); }
  Result<std::vector<Playlist>> web_playlists() override {
    return std::vector<Playlist>{{"pl1", "Party", 25}, {"pl2", "Slow", 0}};
  }
  // Only "pl1" has pages; another id fails with a Spotify problem, which lets a test follow that
  // error into the reply.
  Result<PlaylistPage> web_playlist_tracks(std::string_view id, std::uint64_t page) override {
    if (id != "pl1") return spotify_error(SpotifyError::other("that is not a playlist"));
    PlaylistPage out;
    // Playlist "pl1" has 25 songs: page 0 gives songs 0 to 19, and page 1 runs from 20 to min(25,
    // 40), which is 5 songs. A page past the end is empty.
    for (std::uint64_t i = page * 20; i < std::min<std::uint64_t>(25, page * 20 + 20); ++i) {
      // The last letter of the uri is 'A' + i, so the 25 songs get different uris, from A to Y,
      // each with 22 characters after the prefix.
      out.songs.push_back(Song{"spotify:track:" + std::string(21, 'a') + static_cast<char>('A' + i), "Song " + std::to_string(i),
                               "Ann", "Ann", "", 1000});
    }
    // Page 0 compares 20 < 25 and has more; page 1 compares 40 < 25 and is the last.
    out.more = page * 20 + 20 < 25;
    return out;
  }
  Result<std::vector<Song>> open_search(std::string_view) override { return Error("not here"); }
  Result<Song> oembed_song(std::string_view) override { return Error("not here"); }
};

struct CommandsTest : CommandFixture {
  // The base class is built first, so rig.log already exists when the account takes its reference
  // to it.
  std::shared_ptr<ScriptedAccount> account = std::make_shared<ScriptedAccount>(rig.log);
  LogCapture quiet;

  void SetUp() override {
    // Must come first: it makes the host that the next line writes to.
    CommandFixture::SetUp();
    host->services.account = account;
    // Drops whatever the setup logged, so that counts in a test cover only its own calls.
    rig.log.clear();
  }
  // Copies the entries out while the state is locked, so a test can compare them after later
  // commands have changed the line.
  std::vector<Entry> line() { return host->line_state->locked([](LineData& d) { return d.line; }); }
  Show show() { return host->line_state->locked([](LineData& d) { return d.show; }); }
  // Builds the arguments shared by line_add and sing_now. The singer is pasted into the JSON
  // unescaped, so names with quotes or backslashes would break it.
  std::string add(const std::string& singer) {
    return R"({"singer":")" + singer +
           R"(","song":{"uri":"spotify:track:1111111111111111111111","title":"Blue","artist":"Ann","lengthMs":1000,"lyrics":"synced"}})";
  }
};

// Takes the error JSON as it stands, for failures that reply an object with a code. failed()
// instead turns a plain message into a JSON string.
CommandReply problem(const char* json) { return CommandReply{false, json}; }

// ---- lyrics --------------------------------------------------------------------------

TEST_F(CommandsTest, LyricsAreNullUntilTheWatcherHasThemThenTheRecord) {
  auto watcher = std::make_unique<SetWatcher>();
  // The host takes ownership on the next line; this raw pointer stays usable only while the host
  // keeps this watcher.
  SetWatcher* set = watcher.get();
  host->watcher = std::move(watcher);
  set->now.song = testing::query("Blue", "Ann", 1000);
  EXPECT_EQ(call("lyrics"), ok("null"));  // still looking

  auto lyrics = std::make_shared<const SongLyrics>(PlainLyrics{{"la la", "la"}});
  {
    // The inner scope releases the mutex before the command runs. snapshot() locks the same mutex,
    // and std::mutex must not be locked twice by one thread.
    std::lock_guard lock(set->mutex);
    set->now.lyrics = lyrics;
  }
  EXPECT_EQ(call("lyrics"), ok(write_lyrics(*lyrics)));
  // The reply keeps no share of them.
  EXPECT_EQ(lyrics.use_count(), 2);  // the test's and the watcher's
}

TEST(LyricsReply, LetsGoOfItsShare) {
  auto lyrics = std::make_shared<const SongLyrics>(InstrumentalLyrics{});
  // Watches the lyrics without owning them, so it can tell when the last share is gone.
  std::weak_ptr<const SongLyrics> seen = lyrics;
  // The only share is moved in. `reply` is still alive at the check below, so an expired pointer
  // shows that the reply does not hold the lyrics.
  const CommandReply reply = lyrics_reply(std::move(lyrics));
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(seen.expired());
}

// ---- settings ------------------------------------------------------------------------

TEST_F(CommandsTest, ChangeSettingsRefitsTheWindowOnlyWhenTheScaleChanged) {
  EXPECT_EQ(call("change_settings", R"({"patch":{"volume":0.25}})"), ok("null"));
  EXPECT_FLOAT_EQ(settings_copy(*host).volume, 0.25f);
  // A patch without a scale reaches no window call at all.
  EXPECT_TRUE(app.calls().empty());

  EXPECT_EQ(call("change_settings", R"({"patch":{"uiScale":1.2}})"), ok("null"));
  EXPECT_FLOAT_EQ(settings_copy(*host).uiScale, 1.2f);
  EXPECT_EQ(app.calls(), std::vector<std::string>{"fit_main_window"});

  // The same scale again is no change.
  EXPECT_EQ(call("change_settings", R"({"patch":{"uiScale":1.2}})"), ok("null"));
  EXPECT_EQ(app.calls().size(), 1u);
}

TEST_F(CommandsTest, AFailedRefitFailsTheCommandAndKeepsTheNewSettings) {
  // Makes the window call fail, which happens after the settings are stored: the reply is a
  // failure, yet both new values remain.
  app.fail_windows("the window main is closed");
  EXPECT_EQ(call("change_settings", R"({"patch":{"uiScale":0.8,"volume":0.3}})"),
            failed("the window main is closed"));
  EXPECT_FLOAT_EQ(settings_copy(*host).uiScale, 0.8f);
  EXPECT_FLOAT_EQ(settings_copy(*host).volume, 0.3f);
  // No refit asked, nothing to fail.
  EXPECT_EQ(call("change_settings", R"({"patch":{"volume":0.4}})"), ok("null"));
}

TEST_F(CommandsTest, ChangeSettingsWithAnUnknownKeyChangesNothing) {
  const Settings before = settings_copy(*host);
  // The volume in this patch is valid, but it must not be applied either: one unknown key rejects
  // the whole patch.
  EXPECT_EQ(call("change_settings", R"({"patch":{"volume":0.1,"loudness":3}})"),
            failed("there is no setting called loudness"));
  EXPECT_EQ(settings_copy(*host), before);
  // The change flag must stay down as well, since nothing was changed.
  EXPECT_FALSE(host->settings_changed.load());
  // A list fails while the arguments are read, so the message has the "invalid args" envelope. The
  // unknown key above passed that step and its message comes without one.
  EXPECT_EQ(call("change_settings", R"({"patch":[]})"),
            failed("invalid args `patch` for command `change_settings`: invalid type: sequence, expected a map"));
}

// ---- sound ----------------------------------------------------------------------------

TEST_F(CommandsTest, SetMutedSilencesTheBoardAndMutesThePlayerAtOnce) {
  EXPECT_EQ(call("set_muted", R"({"muted":true})"), ok("null"));
  EXPECT_TRUE(host->muted.load());
  // Muting brings the board's level to exactly zero; after unmuting, the test asks only that it is
  // above zero.
  EXPECT_EQ(rig.sound.board()->level, 0.0f);
  EXPECT_EQ(rig.log.count("mute spotify on"), 1u);

  EXPECT_EQ(call("set_muted", R"({"muted":false})"), ok("null"));
  EXPECT_GT(rig.sound.board()->level, 0.0f);
  EXPECT_EQ(rig.log.count("mute spotify off"), 1u);
}

TEST_F(CommandsTest, SetModeReportsThroughTheViewNeverInItsReply) {
  EXPECT_EQ(call("set_mode", R"({"mode":"classic"})"), ok("null"));
  ASSERT_NE(rig.sound.running_engine(), nullptr);
  EXPECT_EQ(rig.sound.running_engine()->start.mode, audio::EngineMode::Classic);

  // The engine fails to start, yet the command still replies null. The failure shows in the host's
  // mode, which ends up Off instead of the requested one.
  rig.sound.fail_next_engine(Error("no output"));
  EXPECT_EQ(call("set_mode", R"({"mode":"ai"})"), ok("null"));
  EXPECT_EQ(host->vocal_mode, VocalMode::Off);

  // Switching off leaves no running engine.
  EXPECT_EQ(call("set_mode", R"({"mode":"off"})"), ok("null"));
  EXPECT_EQ(rig.sound.running_engine(), nullptr);
}

TEST_F(CommandsTest, PlayJinglePlaysByItsPlaceInTheOrderAndReportsAFailure) {
  EXPECT_EQ(call("play_jingle", R"({"jingle":"goal_horn"})"), ok("null"));
  EXPECT_EQ(call("play_jingle", R"({"jingle":"sad_trombone"})"), ok("null"));
  // The board is given a number, not a name: goal_horn has place 0 and sad_trombone place 8.
  // Reordering the jingles would change these numbers.
  EXPECT_EQ(rig.log.matching("board play"), (std::vector<std::string>{"board play 0", "board play 8"}));
  rig.sound.board()->play_failure = "the soundboard is off";
  EXPECT_EQ(call("play_jingle", R"({"jingle":"cheer"})"), failed("the soundboard is off"));
  // Hushing still succeeds while playing is set to fail.
  EXPECT_EQ(call("hush_board"), ok("null"));
  EXPECT_EQ(rig.sound.board()->hushes, 1);
}

TEST_F(CommandsTest, DevicesListsBothKindsOrFailsWithTheChain) {
  rig.sound.set_output_names(std::vector<std::string>{"Speakers", "TV"});
  rig.sound.set_capture_names(std::vector<std::string>{"Mic A"});
  EXPECT_EQ(call("devices"), ok(R"({"outputs":["Speakers","TV"],"microphones":["Mic A"]})"));
  // The context text is put in front of the cause, joined by a colon, and the reply must contain
  // both parts.
  rig.sound.set_output_names(Error("no sound server").with_context("could not list the outputs"));
  const CommandReply reply = call("devices");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find("could not list the outputs: no sound server"), std::string::npos) << reply.json;
}

// ---- playing and seeking ----------------------------------------------------------------

TEST_F(CommandsTest, SetPlayingUsesTheMediaSessionEvenWhenSignedOut) {
  // Being signed out must not matter while a media session exists: play and pause go through the
  // transport, and the log must show no web call.
  rig.spotify->signed_in = false;
  EXPECT_EQ(call("set_playing", R"({"playing":true})"), ok("null"));
  EXPECT_EQ(call("set_playing", R"({"playing":false})"), ok("null"));
  EXPECT_EQ(rig.log.matching("transport"), (std::vector<std::string>{"transport play 0", "transport pause 0"}));
  EXPECT_EQ(rig.log.count("web_"), 0u);
}

TEST_F(CommandsTest, SetPlayingWithoutASessionTurnsToTheWebApi) {
  // Without a session, playing goes to the account's web_resume and pausing to the client's
  // web_pause, so the two failures are scripted in different places.
  rig.player.set_session(false);
  account->failure = SpotifyError::of(SpotifyError::Code::NotSignedIn);
  EXPECT_EQ(call("set_playing", R"({"playing":true})"), problem(R"({"code":"signed_out"})"));
  // The failed attempt counts: the account was asked once and its problem became the reply.
  EXPECT_EQ(rig.log.count("web_resume"), 1u);

  account->failure.reset();
  EXPECT_EQ(call("set_playing", R"({"playing":true})"), ok("null"));
  // The problem NoDevice reaches the page under the code "no_player".
  rig.spotify->fail_pause(SpotifyError::of(SpotifyError::Code::NoDevice));
  EXPECT_EQ(call("set_playing", R"({"playing":false})"), problem(R"({"code":"no_player"})"));
  EXPECT_EQ(rig.log.count("web_pause"), 1u);
}

TEST_F(CommandsTest, SetPlayingWithoutAnAccountIsSignedOut) {
  // A host without any account replies the same code as one that is signed out, so the page needs
  // no separate case.
  host->services.account = nullptr;
  rig.player.set_session(false);
  EXPECT_EQ(call("set_playing", R"({"playing":true})"), problem(R"({"code":"signed_out"})"));
}

TEST_F(CommandsTest, SeekFallsBackToTheWebApiAndReportsItsProblem) {
  rig.player.set_session(false);
  // The wait of 30 comes back as the detail of "slow_down". The position was still passed on
  // unchanged, as the log shows.
  rig.spotify->fail_seek(SpotifyError::wait(30));
  EXPECT_EQ(call("seek", R"({"positionMs":61000})"), problem(R"({"code":"slow_down","detail":30})"));
  EXPECT_EQ(rig.log.matching("web_seek"), std::vector<std::string>{"web_seek 61000"});
}

TEST_F(CommandsTest, SeekBeyondTheSignedRangeStaysTheLargestPosition) {
  // This is 2^64 - 1, the largest value the argument can hold, so it reads without error. The
  // transport gets a signed position, so it is held at 2^63 - 1 rather than wrapping to a negative
  // number.
  EXPECT_EQ(call("seek", R"({"positionMs":18446744073709551615})"), ok("null"));
  EXPECT_EQ(rig.log.matching("transport"), std::vector<std::string>{"transport seek 9223372036854775807"});
}

// ---- Spotify account ------------------------------------------------------------------------

TEST_F(CommandsTest, AccountCommandsReportTheirProblems) {
  account->client_id = true;
  EXPECT_EQ(call("spotify_has_client_id"), ok("true"));
  EXPECT_EQ(call("spotify_sign_out"), ok("null"));
  account->failure = SpotifyError::other("the keyring is locked");
  EXPECT_EQ(call("spotify_sign_out"), problem(R"({"code":"other","detail":"the keyring is locked"})"));
  // The codes on the page differ from the names in the program: UnknownClientId is sent as
  // "wrong_client_id".
  account->failure = SpotifyError::of(SpotifyError::Code::UnknownClientId);
  EXPECT_EQ(call("spotify_sign_in", R"({"clientId":"nope"})"), problem(R"({"code":"wrong_client_id"})"));

  // With no account the question is answered with false, not with a failure.
  host->services.account = nullptr;
  EXPECT_EQ(call("spotify_has_client_id"), ok("false"));
}

TEST_F(CommandsTest, SearchRepliesTheHitsOrTheProblem) {
  // One scripted search covers both outcomes: "blue" finds a song, and other words run into the
  // wait.
  rig.spotify->answer_open_search([](std::string_view words) -> Result<std::vector<Song>> {
    if (words == "blue") return std::vector<Song>{{"spotify:track:1111111111111111111111", "Blue", "Ann", "Ann", "", 1000}};
    return spotify_error(SpotifyError::wait(30));
  });
  EXPECT_EQ(call("search", R"({"words":"blue"})"),
            ok(R"([{"uri":"spotify:track:1111111111111111111111","title":"Blue","artist":"Ann","leadArtist":"Ann",)"
               R"("album":"","lengthMs":1000,"lyrics":"missing"}])"));
  EXPECT_EQ(call("search", R"({"words":"red"})"), problem(R"({"code":"slow_down","detail":30})"));
}

TEST_F(CommandsTest, PlaylistsAndTheirPagesComeAsTheirRecords) {
  // Replaces the rig's client for this test, since the paging needs scripted playlists.
  host->spotify_client = std::make_shared<PlaylistClient>();
  EXPECT_EQ(call("playlists"),
            ok(R"([{"id":"pl1","name":"Party","songs":25},{"id":"pl2","name":"Slow","songs":0}])"));

  const CommandReply first = call("playlist_songs", R"({"id":"pl1","page":0})");
  // Stops the test here on a failure, because the lines below index into the parsed page.
  ASSERT_TRUE(first.ok) << first.json;
  json::Value page = json::parse_value(first.json).value();
  // A page is a two-element array: the songs first, then whether more follow.
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].size(), 20u);
  EXPECT_EQ(page[0][0]["title"].string_or(""), "Song 0");
  EXPECT_EQ(page[0][0]["lyrics"].string_or(""), "missing");
  EXPECT_EQ(page[1], json::Value(true));

  // Page 1 holds the remaining 5 of 25 songs, and its second element turns false.
  page = json::parse_value(call("playlist_songs", R"({"id":"pl1","page":1})").json).value();
  EXPECT_EQ(page[0].size(), 5u);
  EXPECT_EQ(page[1], json::Value(false));

  EXPECT_EQ(call("playlist_songs", R"({"id":"nope","page":0})"),
            problem(R"({"code":"other","detail":"that is not a playlist"})"));
}

// ---- application ------------------------------------------------------------------------

TEST_F(CommandsTest, UpdateCommandsReplyAtOnceEveryTime) {
  EXPECT_EQ(call("update_look"), ok("null"));
  EXPECT_EQ(call("update_look"), ok("null"));
  EXPECT_EQ(call("update_install"), ok("null"));
  // The second look is passed on too; repeated requests are not merged at this level.
  EXPECT_EQ(app.calls(), (std::vector<std::string>{"start_update_look", "start_update_look", "start_update_install"}));
}

TEST_F(CommandsTest, WindowFailuresComeBackAsTheShellsText) {
  EXPECT_EQ(call("open_stage"), ok("null"));
  EXPECT_EQ(call("toggle_full_screen"), ok("null"));
  // Both window commands hand the shell's message back unchanged, as a JSON string.
  app.fail_windows("there is no second screen");
  EXPECT_EQ(call("open_stage"), failed("there is no second screen"));
  EXPECT_EQ(call("toggle_full_screen"), failed("there is no second screen"));
}

TEST_F(CommandsTest, SpotifyPageOpensTheDashboardOrReportsTheLauncher) {
  EXPECT_EQ(call("spotify_page"), ok("null"));
  // Compared with the address held by the context, so the test does not repeat it.
  EXPECT_EQ(rig.sim.launcher.opened().back(), context->spotify_dashboard);
  rig.sim.launcher.fail_with("no browser");
  EXPECT_EQ(call("spotify_page"), failed("no browser"));
}

// ---- the line -------------------------------------------------------------------------------

TEST_F(CommandsTest, LineAddRefusesTheTwoHundredAndFirst) {
  // 199 singers and then Ann make 200, the last one accepted. Bo would be the 201st: the reply is
  // a successful false, not a failure, and the line stays at 200.
  for (int i = 0; i < 199; ++i) ASSERT_EQ(call("line_add", add("Singer " + std::to_string(i))), ok("true"));
  EXPECT_EQ(call("line_add", add("Ann")), ok("true"));
  EXPECT_EQ(call("line_add", add("Bo")), ok("false"));
  EXPECT_EQ(line().size(), 200u);
}

TEST_F(CommandsTest, LineMovePastTheEndMovesToTheEnd) {
  for (const char* s : {"Ann", "Bo", "Cy"}) ASSERT_EQ(call("line_add", add(s)), ok("true"));
  const std::uint64_t first = line()[0].id;
  // The largest 64-bit place must end as the last index, here 2 of 3 entries, without overflowing
  // on the way.
  EXPECT_EQ(call("line_move", R"({"id":)" + std::to_string(first) + R"(,"place":18446744073709551615})"), ok("null"));
  EXPECT_EQ(line().back().id, first);
}

TEST_F(CommandsTest, LineBattleSetsAndClearsTheRival) {
  ASSERT_EQ(call("line_add", add("Ann")), ok("true"));
  const std::string id = std::to_string(line()[0].id);
  EXPECT_EQ(call("line_battle", R"({"id":)" + id + R"(,"rival":"  Bo   Dee "})"), ok("null"));
  // Spaces at the ends are cut and a run of spaces inside becomes one.
  EXPECT_EQ(line()[0].rival, "Bo Dee");
  // Leaving out `rival` is not an error: a missing optional text is read as an empty optional, and
  // that clears the rival.
  EXPECT_EQ(call("line_battle", R"({"id":)" + id + "}"), ok("null"));
  EXPECT_EQ(line()[0].rival, std::nullopt);
}

// With Ann waiting but not called there is nobody to pass, so the command succeeds without calling
// her.
TEST_F(CommandsTest, LinePassWithNobodyCalledChangesNothing) {
  ASSERT_EQ(call("line_add", add("Ann")), ok("true"));
  const auto before = line();
  EXPECT_EQ(call("line_pass"), ok("null"));
  EXPECT_EQ(line(), before);
  EXPECT_TRUE(std::holds_alternative<ShowIdle>(show()));
}

TEST_F(CommandsTest, LinePassCallsTheNextWithTheSettingsPause) {
  ASSERT_EQ(call("change_settings", R"({"patch":{"autoNext":true,"pauseSeconds":20}})"), ok("null"));
  for (const char* s : {"Ann", "Bo"}) ASSERT_EQ(call("line_add", add(s)), ok("true"));
  // Calls Ann and takes her out of the line, which leaves only Bo waiting.
  ASSERT_EQ(call("line_next"), ok("null"));
  ASSERT_TRUE(std::holds_alternative<ShowCalled>(show()));

  EXPECT_EQ(call("line_pass"), ok("null"));
  // Keeps a copy in a named variable because get_if returns a pointer into it; a pointer into the
  // temporary from show() would dangle.
  Show now = show();
  const auto* called = std::get_if<ShowCalled>(&now);
  ASSERT_NE(called, nullptr);
  EXPECT_EQ(called->entry.singer, "Bo");
  // The exact comparison works because the rig's clock is simulated and the test does not advance
  // it between the command and this check.
  EXPECT_EQ(called->starts_at, rig.sim.clock.now() + 20s);
  // Passing swapped the two: Bo was called and left the line, and Ann went back into it.
  ASSERT_EQ(line().size(), 1u);
  EXPECT_EQ(line()[0].singer, "Ann");

  // Without the automatic start the next singer waits for the host.
  ASSERT_EQ(call("change_settings", R"({"patch":{"autoNext":false}})"), ok("null"));
  EXPECT_EQ(call("line_pass"), ok("null"));
  now = show();
  // Assigning to `now` replaced what the old pointer referred to, so it must be fetched again.
  called = std::get_if<ShowCalled>(&now);
  ASSERT_NE(called, nullptr);
  EXPECT_EQ(called->entry.singer, "Ann");
  // No start time means that no countdown runs for the called singer.
  EXPECT_EQ(called->starts_at, std::nullopt);
}

TEST_F(CommandsTest, LineWaitPutsTheCalledSingerBackAtTheHead) {
  for (const char* s : {"Ann", "Bo"}) ASSERT_EQ(call("line_add", add(s)), ok("true"));
  ASSERT_EQ(call("line_next"), ok("null"));
  EXPECT_EQ(call("line_wait"), ok("null"));
  EXPECT_TRUE(std::holds_alternative<ShowIdle>(show()));
  ASSERT_EQ(line().size(), 2u);
  // Ann returns in front of Bo, and the show goes idle instead of calling the next singer.
  EXPECT_EQ(line()[0].singer, "Ann");
}

TEST_F(CommandsTest, SingNowWhileClosingIsRefusedAndLeavesTheShowIdle) {
  // Set before the call, so the refusal must leave no trace: no show is started and no entry slips
  // into the line.
  host->closing = true;
  EXPECT_EQ(call("sing_now", add("Ann")), problem(R"({"code":"other","detail":"the app is closing"})"));
  EXPECT_TRUE(std::holds_alternative<ShowIdle>(show()));
  EXPECT_TRUE(line().empty());
}

TEST_F(CommandsTest, HiddenWordsAreKeptUntilShownAgain) {
  // The first gap runs from 1000 to 31000, which is 30000 ms. The second differs only in ending 1
  // ms later; it is refused with a successful false, and the first one stays.
  EXPECT_EQ(call("hide_words", R"({"gap":{"version":3,"fromMs":1000,"hushMs":1000,"untilMs":31000}})"), ok("true"));
  EXPECT_EQ(call("hide_words", R"({"gap":{"version":3,"fromMs":1000,"hushMs":1000,"untilMs":31001}})"), ok("false"));
  {
    // Held only for this check: show_words below clears the same gap, and keeping the mutex across
    // that call on this thread could lock up the test.
    std::lock_guard lock(host->gap_mutex);
    EXPECT_EQ(host->gap, (Gap{3, 1000, 1000, 31000}));
  }
  EXPECT_EQ(call("show_words"), ok("null"));
  // Showing the words again when nothing is hidden is no error.
  EXPECT_EQ(call("show_words"), ok("null"));
  std::lock_guard lock(host->gap_mutex);
  EXPECT_EQ(host->gap, std::nullopt);
}

TEST_F(CommandsTest, WheelSpinRefusesWhatDoesNotFitAndKeepsTheWheel) {
  // A single slice is too few, and with two slices the winner must be index 0 or 1, so 2 is
  // refused. Refusals reply false; they do not fail the call.
  EXPECT_EQ(call("wheel_spin", R"({"slices":["a"],"winner":0})"), ok("false"));
  EXPECT_EQ(call("wheel_spin", R"({"slices":["a","b"],"winner":2})"), ok("false"));
  EXPECT_EQ(call("wheel_spin", R"({"slices":["a","b"],"winner":1})"), ok("true"));
  std::lock_guard lock(host->wheel_mutex);
  ASSERT_TRUE(host->wheel.has_value());
  // The accepted spin is the one on the host, with its winner as given.
  EXPECT_EQ(host->wheel->winner, 1u);
}

TEST_F(CommandsTest, WheelAwayTakesTheWheelDown) {
  {
    // Puts a wheel up directly, without a spin command. The scope ends the lock before wheel_away
    // runs, since that command changes the same wheel.
    std::lock_guard lock(host->wheel_mutex);
    host->wheel = WheelState{{"a", "b"}, rig.sim.clock.now(), 1, 0};
  }
  EXPECT_EQ(call("wheel_away"), ok("null"));
  std::lock_guard lock(host->wheel_mutex);
  EXPECT_EQ(host->wheel, std::nullopt);
}

}  // namespace
}  // namespace lvx
