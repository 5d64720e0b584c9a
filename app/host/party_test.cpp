/*
 * Plays whole turns, seeks and song starts against a simulated player, Web API, sound and doors,
 * and checks the show, the player's commands and the sung records that come of them.
 * PartyFixture::make builds a running host with open doors; step() then stands in for the host
 * loop, one party_step and 100 ms of manual clock at a time, so a pause of 15 s is 150 steps.
 * Tables of song starts take a fresh HostRig for each row. Where a start has to wait while the
 * show steps on, SteppingHostLoop makes the steps on a second thread, and it is stopped before the
 * test steps by hand.
 */
#include "app/host/party.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/host/player.h"
#include "app/host/sound.h"
#include "common/log.h"
#include "tests/support/host/host_rig.h"

using namespace std::chrono_literals;

namespace lvx {
namespace {

using testing::HostRig;
using testing::query;
using testing::wish_for;

const std::string kBlueId = "1111111111111111111111";
const std::string kRedId = "2222222222222222222222";

Settings party_settings() {
  Settings s;
  s.microphone = "Mic A";
  s.autoNext = true;
  s.pauseSeconds = 15;
  s.applause = true;
  s.walkOn = Jingle::DrumRoll;
  return s;
}

struct PartyFixture : ::testing::Test {
  HostRig rig;
  LogCapture log;
  Host* host = nullptr;
  const LyricsQuery blue = query("Blue Sky", "Ann Lee", 200'000);
  const LyricsQuery red = query("Red Moon", "Bo Dee", 180'000);
  const LyricsQuery elsewhere = query("Elsewhere", "Someone", 240'000);

  void make(Settings s = party_settings()) {
    rig.player.add_to_catalogue(kBlueId, blue);
    rig.player.add_to_catalogue(kRedId, red);
    rig.files.put_settings(rig.data / "settings.json", s);
    host = rig.make().get();
    rig.doors->open = true;
    rig.player_runs(true);
    start_player_and_sound(*host);
    set_mic(*host, true);
    // Start-up calls are dropped here, so a test sees just the calls it causes.
    rig.log.clear();
  }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // The clock moves after the step: the first of n steps runs at the current time and the last
      // one (n - 1) * 100 ms later.
      party_step(*host);
      rig.sim.clock.advance(100ms);
    }
  }
  Show show() { return host->line_state->locked([](LineData& d) { return d.show; }); }
  template <class S>
  bool showing() {
    return std::holds_alternative<S>(show());
  }
  // Steps until the show is in state S; fails the test after `limit` steps.
  template <class S>
  int step_until(int limit) {
    // The returned count is the number of steps made before S was seen, 0 if it was there already.
    // The state is looked at before each step, so the limit has to exceed the steps needed.
    for (int i = 0; i < limit; ++i) {
      if (showing<S>()) return i;
      step();
    }
    ADD_FAILURE() << "the show did not get there in " << limit << " steps";
    return limit;
  }
  void room_peak(float peak) {
    const auto mics = rig.sound.mics();
    std::lock_guard lock(rig.sound.state_mutex());
    for (auto& mic : mics) mic->capture_peak = peak;
  }
  // Steps through an applause round with the room this loud.
  void cheer(float peak, int steps) {
    for (int i = 0; i < steps; ++i) {
      // Set anew before each step because party_step takes the peak out of the microphone.
      room_peak(peak);
      step();
    }
  }
  std::uint64_t add(const char* singer, const std::string& id, const LyricsQuery& song) {
    EXPECT_TRUE(host->line_state->line_add(singer, std::nullopt, wish_for(id, song)));
    return host->line_state->locked([](LineData& d) { return d.last_id; });
  }
  std::size_t jingles() { return rig.sound.board()->played.size(); }
};

TEST_F(PartyFixture, AWholeTurnFromTheCallToTheScore) {
  make();
  add("Anna", kBlueId, blue);
  line_next(*host);
  ASSERT_TRUE(showing<ShowCalled>());
  step();
  EXPECT_EQ(jingles(), 1u);  // the walk-on, once at the call

  EXPECT_EQ(step_until<ShowStarting>(200), 150);  // the step at 15 s after the call
  step();
  ASSERT_TRUE(showing<ShowSinging>());
  EXPECT_EQ(std::get<ShowSinging>(show()).entry->singer, "Anna");
  EXPECT_EQ(rig.sim.launcher.opened(), std::vector<std::string>{"spotify:track:" + kBlueId});
  EXPECT_EQ(jingles(), 1u);  // not again when the song starts

  rig.player.seek_to(195'000);
  step_until<ShowEnded>(100);
  EXPECT_FALSE(rig.player.playing());  // paused at its end, so the next song does not run on
  step_until<ShowApplause>(20);
  cheer(0.05f, 90);  // -26 dB for the whole round
  EXPECT_FALSE(host->line_state->show_busy());  // nobody waits: the show only follows the player
  ASSERT_EQ(rig.doors->sung().size(), 1u);
  EXPECT_EQ(rig.doors->sung()[0], (Sung{"Anna", "Blue Sky", "Ann Lee", 53, false}));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(host->line_state->dirty.load());
}

TEST_F(PartyFixture, ABattleHasBothRoundsAndAVerdictBeforeTheNextSinger) {
  make();
  const std::uint64_t anna = add("Anna", kBlueId, blue);
  add("Bob", kRedId, red);
  line_next(*host);
  host->line_state->line_battle(anna, "Rita");
  step_until<ShowSinging>(200);
  rig.player.seek_to(199'000);
  step_until<ShowApplause>(30);
  // 80 steps are 8 s, after which Anna's round is over and Rita's runs; Anna's 53 is kept as the
  // first score.
  cheer(0.05f, 80);
  ASSERT_TRUE(showing<ShowApplause>());
  const PartyView during = host->line_state->party_view();
  ASSERT_TRUE(during.applause);
  EXPECT_EQ(during.applause->singer, "Rita");
  EXPECT_EQ(during.applause->first, 53);
  cheer(0.5f, 79);
  step_until<ShowVerdict>(5);
  EXPECT_EQ(host->line_state->party_view().verdict->scores, (std::array<std::uint8_t, 2>{53, 100}));
  EXPECT_EQ(step_until<ShowCalled>(100), 90);  // 9 s of verdict
  EXPECT_EQ(std::get<ShowCalled>(show()).entry.singer, "Bob");
  // The last field marks the winner of the battle, so it is true for Rita alone.
  EXPECT_EQ(rig.doors->sung(), (std::vector<Sung>{{"Anna", "Blue Sky", "Ann Lee", 53, false},
                                                  {"Rita", "Blue Sky", "Ann Lee", 100, true}}));
}

TEST_F(PartyFixture, TheNextSingerIsCalledWhenATurnEndsAndStartsAfterThePause) {
  Settings s = party_settings();
  // Without applause the turn goes from its end straight to the next call and is recorded with no
  // score.
  s.applause = false;
  make(s);
  add("Anna", kBlueId, blue);
  add("Bob", kRedId, red);
  line_next(*host);
  step_until<ShowSinging>(200);
  rig.player.seek_to(199'000);
  step_until<ShowEnded>(20);
  step_until<ShowCalled>(20);
  EXPECT_EQ(rig.doors->sung(), (std::vector<Sung>{{"Anna", "Blue Sky", "Ann Lee", std::nullopt, false}}));
  EXPECT_EQ(std::get<ShowCalled>(show()).entry.singer, "Bob");
  // The step that called Bob was at time T and left the clock 100 ms on, so these 149 end at T +
  // 14.9 s. The next one, at T + 15 s, starts him.
  step(149);
  EXPECT_TRUE(showing<ShowCalled>());
  step();
  EXPECT_TRUE(showing<ShowStarting>());
  EXPECT_EQ(jingles(), 2u);
}

TEST_F(PartyFixture, ASongTheHostChangesMidTurnDropsTheTurn) {
  make();
  add("Anna", kBlueId, blue);
  add("Bob", kRedId, red);
  line_next(*host);
  step_until<ShowSinging>(200);
  rig.player.seek_to(100'000);
  step();
  // The host plays a song from outside the line: the show follows it, but with no entry, and
  // Anna's turn is gone.
  rig.player.play(elsewhere, 0);
  step();
  ASSERT_TRUE(showing<ShowSinging>());
  EXPECT_EQ(std::get<ShowSinging>(show()).entry, std::nullopt);
  EXPECT_EQ(std::get<ShowSinging>(show()).title, "Elsewhere");

  // The waiting singer is called when that song ends, and nobody is scored.
  rig.player.seek_to(239'000);
  step_until<ShowEnded>(20);
  step_until<ShowCalled>(20);
  EXPECT_EQ(std::get<ShowCalled>(show()).entry.singer, "Bob");
  EXPECT_TRUE(rig.doors->sung().empty());
}

TEST_F(PartyFixture, ASeekNearTheEndDoesNotEndTheSong) {
  make();
  add("Anna", kBlueId, blue);
  line_next(*host);
  step_until<ShowSinging>(200);
  // 3 s before the end. Unless seek noted the new position, the jump back to 167 s would pass for
  // the end of the song and finish Anna's turn.
  rig.player.seek_to(197'000);
  step();
  const auto generation = rig.sound.running_engine()->generation;
  EXPECT_EQ(seek(*host, 167'000), std::nullopt);
  EXPECT_EQ(rig.sound.running_engine()->generation, generation + 1);
  step(3);
  ASSERT_TRUE(showing<ShowSinging>());
  EXPECT_TRUE(std::get<ShowSinging>(show()).entry.has_value());

  // Without a media session the Web API seeks; its failure is the reply.
  rig.player.set_session(false);
  rig.spotify->fail_seek(SpotifyError::of(SpotifyError::Code::Unreachable));
  EXPECT_EQ(seek(*host, 1000), Problem::of(Problem::Code::Offline));
  EXPECT_EQ(rig.log.matching("web_seek"), std::vector<std::string>{"web_seek 1000"});
}

TEST_F(PartyFixture, TheWalkOnPlaysOncePerCall) {
  make();
  add("Anna", kBlueId, blue);
  line_next(*host);
  step(5);
  EXPECT_EQ(jingles(), 1u);
  host->line_state->line_wait();
  // These steps let party_step see an empty stage and store 0 as the last called id. Without them
  // Anna's second call would carry the id already stored and stay silent.
  step(2);
  line_next(*host);
  step(2);
  EXPECT_EQ(jingles(), 2u);

  rig.sound.board()->play_failure = "the sound does not decode";
  host->line_state->line_wait();
  step();
  line_next(*host);
  step();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"no walk-on sound: the sound does not decode"});
}

TEST_F(PartyFixture, NoWalkOnWhenNoneIsChosen) {
  Settings s = party_settings();
  s.walkOn.reset();
  make(s);
  add("Anna", kBlueId, blue);
  line_next(*host);
  step(3);
  EXPECT_EQ(jingles(), 0u);
}

// What a Web API failure leads to when the host is signed in and the player runs.
TEST_F(PartyFixture, SongStartsFallBackByTheWebApisFailure) {
  using Code = SpotifyError::Code;
  struct Case {
    SpotifyError failure;
    bool link_works;
    std::optional<Problem> problem;
    bool link_tried;
  };
  // The first seven rows fall back on the link. Two of them have no link handler, and then the
  // problem is the Web API's own, not the launcher's. The last four never try a link; NoDevice is
  // among them because the player runs already.
  const std::vector<Case> cases = {
      {SpotifyError::of(Code::NotSignedIn), true, std::nullopt, true},
      {SpotifyError::of(Code::UnknownClientId), true, std::nullopt, true},
      {SpotifyError::of(Code::QuotaUsedUp), true, std::nullopt, true},
      {SpotifyError::wait(30), true, std::nullopt, true},
      {SpotifyError::refused("premium required"), true, std::nullopt, true},
      {SpotifyError::of(Code::QuotaUsedUp), false, Problem::of(Problem::Code::QuotaUsedUp), true},
      {SpotifyError::wait(30), false, Problem::slow_down(30), true},
      {SpotifyError::of(Code::NoDevice), true, Problem::of(Problem::Code::NoPlayer), false},
      {SpotifyError::of(Code::SignInCancelled), true, Problem::of(Problem::Code::Cancelled), false},
      {SpotifyError::of(Code::Unreachable), true, Problem::of(Problem::Code::Offline), false},
      {SpotifyError::other("boom"), true, Problem::other("boom"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(spotify_error_text(c.failure));
    HostRig fresh;
    LogCapture lines;
    fresh.player.add_to_catalogue(kBlueId, blue);
    Host& h = *fresh.make();
    fresh.player_runs(true);
    fresh.spotify->signed_in = true;
    fresh.spotify->answer_plays({c.failure});
    if (!c.link_works) fresh.sim.launcher.fail_with("no handler");
    const Entry entry = h.line_state->new_line_entry("Anna", wish_for(kBlueId, blue));
    EXPECT_EQ(start_song(h, entry, FailedStart::Wait), c.problem);
    EXPECT_EQ(fresh.log.count("web_play"), 1u);
    // Rows whose launcher fails pass this check by !c.link_works; for them it is the log line
    // below that shows the link was tried.
    EXPECT_EQ(!fresh.sim.launcher.opened().empty() || !c.link_works, c.link_tried);
    const bool logged = !lines.lines().empty() &&
                        lines.lines()[0] == "starting the song with a link: " + spotify_error_text(c.failure);
    EXPECT_EQ(logged, c.link_tried);
  }
}

TEST_F(PartyFixture, NoPlayerStartsTheProgramAndAsksEightTimesTwoSecondsApart) {
  struct Case {
    const char* why;
    std::vector<std::optional<SpotifyError>> answers;
    std::optional<Problem> problem;
    std::size_t plays;
  };
  const auto no_device = SpotifyError::of(SpotifyError::Code::NoDevice);
  // Once the queued answers are used up web_play succeeds, so after four failures the fifth ask is
  // the good one. Nine failures are the first ask and all eight retries.
  const std::vector<Case> cases = {
      {"the device appears at the fourth ask", {no_device, no_device, no_device, no_device}, std::nullopt, 5},
      {"eight more answers of no player",
       std::vector<std::optional<SpotifyError>>(9, no_device), Problem::of(Problem::Code::NoPlayer), 9},
      {"another failure ends the retries without the link",
       {no_device, SpotifyError::of(SpotifyError::Code::Unreachable)}, Problem::of(Problem::Code::Offline), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    HostRig fresh;
    LogCapture lines;
    Host& h = *fresh.make();
    fresh.player_starts_when_asked(true);
    fresh.spotify->signed_in = true;
    fresh.spotify->answer_plays(c.answers);
    const Entry entry = h.line_state->new_line_entry("Anna", wish_for(kBlueId, blue));
    const MonoTime start = fresh.sim.clock.now();
    EXPECT_EQ(start_song(h, entry, FailedStart::Wait), c.problem);
    EXPECT_EQ(fresh.log.count("web_play"), c.plays);
    // 150 ms to clear the stage, then 2 s before each ask but the first: five asks take 8.15 s,
    // nine take 16.15 s.
    EXPECT_EQ(fresh.sim.clock.now() - start, 150ms + (c.plays - 1) * 2s);
    EXPECT_EQ(fresh.sim.processes.started().size(), 1u);
    EXPECT_TRUE(fresh.sim.launcher.opened().empty());
  }
}

TEST_F(PartyFixture, AFailedAutomaticStartLeavesTheSingerWaitingForTheHost) {
  make();
  rig.spotify->signed_in = true;
  // One answer is enough, since a missing device with the player running fails without a retry.
  rig.spotify->answer_plays({SpotifyError::of(SpotifyError::Code::NoDevice)});
  const std::uint64_t anna = add("Anna", kBlueId, blue);
  line_next(*host);
  step_until<ShowCalled>(1);
  // The first step runs at the time of the call, so number 151 is the one at 15 s, where the start
  // is tried and fails.
  step(151);
  ASSERT_TRUE(showing<ShowCalled>());
  EXPECT_EQ(std::get<ShowCalled>(show()).entry.id, anna);
  EXPECT_EQ(std::get<ShowCalled>(show()).starts_at, std::nullopt);
  EXPECT_EQ(host->line_state->party_view().problem, Problem::of(Problem::Code::NoPlayer));
  // The next start clears it.
  line_next(*host);
  step();
  EXPECT_EQ(host->line_state->party_view().problem, std::nullopt);
  EXPECT_TRUE(showing<ShowStarting>() || showing<ShowSinging>());
}

TEST_F(PartyFixture, TheSongThePlayerAlreadyShowsIsTakenBackToItsStart) {
  struct Case {
    std::int64_t position;
    bool playing;
    std::vector<std::string> commands;
  };
  // 4000 ms is the border: 3500 stays and is just played, 4001 goes back to 0 first. A player that
  // plays already gets no play command.
  const std::vector<Case> cases = {
      {120'000, false, {"transport seek 0", "transport play 0"}},
      {120'000, true, {"transport seek 0"}},
      {3'500, false, {"transport play 0"}},
      {4'001, false, {"transport seek 0", "transport play 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    HostRig fresh;
    Host& h = *fresh.make();
    fresh.player_runs(true);
    // The song never changes, so play_song_uri watches for its full 3 s and then falls back on the
    // transport.
    fresh.player_ignores_links = true;
    fresh.player.play(blue, c.position, c.playing);
    const MonoTime start = fresh.sim.clock.now();
    EXPECT_EQ(play_song_uri(h, "spotify:track:" + kBlueId), std::nullopt);
    EXPECT_EQ(fresh.sim.clock.now() - start, 3s);
    EXPECT_EQ(fresh.log.matching("transport"), c.commands);
  }
}

TEST_F(PartyFixture, TheDesktopPlayerIsStartedWhenItDoesNotRun) {
  make();
  rig.player_runs(false);
  EXPECT_EQ(play_song_uri(*host, "spotify:track:" + kBlueId), Problem::of(Problem::Code::NoPlayer));
  EXPECT_EQ(rig.sim.processes.started().size(), 1u);

  rig.player_starts_when_asked(true);
  // The player comes up this time, and the problem is the link itself: open_song's text is passed
  // on.
  EXPECT_EQ(play_song_uri(*host, "spotify:album:" + kBlueId), Problem::other("that is not a song"));
}

TEST_F(PartyFixture, LineNextStartsACalledSingerAtTheNextStepWithoutPausing) {
  make();
  add("Anna", kBlueId, blue);
  add("Bob", kRedId, red);
  line_next(*host);  // calls Anna, 15 s to go
  rig.log.clear();
  line_next(*host);  // starts her now
  // A pause here would be one too many, since the start at the next step pauses the player itself.
  EXPECT_TRUE(rig.log.matching("transport").empty());
  step();
  EXPECT_TRUE(showing<ShowStarting>());

  // Past half of her song, next records her turn without a score and calls Bob.
  step_until<ShowSinging>(10);
  // One millisecond past the half of 200 s, which is enough for the turn to be recorded.
  rig.player.seek_to(100'001);
  step();
  line_next(*host);
  ASSERT_TRUE(showing<ShowCalled>());
  EXPECT_EQ(std::get<ShowCalled>(show()).entry.singer, "Bob");
  EXPECT_EQ(rig.doors->sung(), (std::vector<Sung>{{"Anna", "Blue Sky", "Ann Lee", std::nullopt, false}}));
  EXPECT_FALSE(rig.player.playing());
}

TEST_F(PartyFixture, AFailedSingNowLeavesTheShowIdle) {
  make();
  rig.player_runs(false);
  EXPECT_EQ(sing_now(*host, "Anna", wish_for(kBlueId, blue)), Problem::of(Problem::Code::NoPlayer));
  EXPECT_TRUE(showing<ShowIdle>());
  host->closing = true;
  EXPECT_EQ(sing_now(*host, "Anna", wish_for(kBlueId, blue)), Problem::other("the app is closing"));
  step();  // the step does nothing while closing
}

TEST_F(PartyFixture, TheRememberedTuningIsInForceWhileTheSongPlays) {
  make();
  tune(*host, TuningPatch{3, std::nullopt});  // no song: nothing
  EXPECT_TRUE(host->line_state->locked([](LineData& d) { return d.tunings.empty(); }));

  rig.player.play(blue, 1000);
  // The key of 9 reaches the engine as 6, so it is brought into range on the way there.
  tune(*host, TuningPatch{9, 0.9f});
  auto engine = rig.sound.running_engine();
  EXPECT_EQ(engine->key, 6);
  EXPECT_FLOAT_EQ(engine->tempo, 0.9f);
  // Nothing is remembered for this song, so its first step puts the key back to 0.
  rig.player.play(red, 0);
  step();
  EXPECT_EQ(engine->key, 0);
  rig.player.play(blue, 0);
  step();
  EXPECT_EQ(engine->key, 6);
}

TEST_F(PartyFixture, HiddenWordsSilenceTheRecordedVoiceForTheirStretch) {
  make();
  rig.player.play(blue, 10'000, false);
  // The gap has to carry the player's present version, or the first step would drop it.
  const std::uint64_t version = rig.player.snapshot().version;
  {
    // In a block of its own because party_step takes gap_mutex as well and must not find it still
    // held.
    std::lock_guard lock(host->gap_mutex);
    host->gap = Gap{version, 9'000, 10'000, 12'000};
  }
  step();
  EXPECT_TRUE(host->hushing.load());
  EXPECT_FLOAT_EQ(rig.sound.running_engine()->vocals, 0.0f);
  // 12000 is the end of the stretch and no longer in it, so the vocals return to their setting of
  // 0.4.
  rig.player.seek_to(12'000);
  step();
  EXPECT_FALSE(host->hushing.load());
  EXPECT_FLOAT_EQ(rig.sound.running_engine()->vocals, 0.4f);
  std::lock_guard lock(host->gap_mutex);
  EXPECT_EQ(host->gap, std::nullopt);
}


// The host loop's body on a thread of its own, stepping on the manual clock (about 1 ms of
// real time a step) while a command's song start waits on another thread.
class SteppingHostLoop {
 public:
  SteppingHostLoop(Host& host, ManualClock& clock) : thread_([this, &host, &clock] {
    while (!stop_.load()) {
      party_step(host);
      clock.sleep_for(100ms);
      // Counted after the step and the clock, so a counted step is a finished one.
      steps_.fetch_add(1);
      std::this_thread::sleep_for(1ms);
    }
  }) {}
  ~SteppingHostLoop() { stop(); }
  void stop() {
    stop_.store(true);
    // stop may run twice, by the test and by the destructor; joinable keeps the second join from
    // throwing.
    if (thread_.joinable()) thread_.join();
  }
  // Blocks the caller until the loop has stepped `n` more times.
  bool wait_for_steps(std::uint64_t n) {
    const std::uint64_t target = steps_.load() + n;
    // Gives up after some 30 s of real time and returns false, so a stuck loop fails the test
    // instead of hanging it. Must not run on the loop's own thread, which would then take no
    // steps.
    for (int i = 0; i < 30'000 && steps_.load() < target; ++i) std::this_thread::sleep_for(1ms);
    return steps_.load() >= target;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> steps_{0};
  // Has to stay last: members are initialised in order, and the thread reads stop_ and steps_ as
  // soon as it starts.
  std::thread thread_;
};


TEST_F(PartyFixture, SingNowPlaysTheSongWhenThePlayerTakesLongToOpen) {
  struct Case {
    const char* why;
    bool signed_in;
  };
  const Case cases[] = {{"through the desktop player", false}, {"through the Web API", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    HostRig fresh;
    // 600 s, so that the song does not run out while two threads push the clock.
    const LyricsQuery long_song = query("Long Night", "Ann Lee", 600'000);
    fresh.player.add_to_catalogue(kBlueId, long_song);
    fresh.files.put_settings(fresh.data / "settings.json", party_settings());
    Host& h = *fresh.make();
    fresh.doors->open = true;
    fresh.player_runs(true);
    start_player_and_sound(h);
    fresh.player_runs(false);  // the host closed the player
    fresh.spotify->signed_in = c.signed_in;
    if (c.signed_in) fresh.spotify->answer_plays({SpotifyError::of(SpotifyError::Code::NoDevice)});

    SteppingHostLoop loop(h, fresh.sim.clock);
    // The callback holds up the command's thread inside the start while the loop makes 120 steps,
    // 12 s of manual time. start_under_way has to keep the show in ShowStarting all that while, or
    // the start would count as overtaken and its song be paused.
    fresh.sim.processes.set_on_start([&](const SimProcesses::Started&) {
      // The player takes more than 8 s of stepping to come up, showing its last song.
      EXPECT_TRUE(loop.wait_for_steps(120));
      fresh.player_runs(true);
      fresh.player.play(red, 0, false);
    });
    EXPECT_EQ(sing_now(h, "Anna", wish_for(kBlueId, long_song)), std::nullopt);
    // Ends the loop before the test steps by hand, since party_step belongs to one thread.
    loop.stop();

    EXPECT_TRUE(fresh.player.playing()) << "the song the host asked for was paused";
    for (int i = 0; i < 3; ++i) {
      party_step(h);
      fresh.sim.clock.advance(100ms);
    }
    const Show now = h.line_state->locked([](LineData& d) { return d.show; });
    const auto* singing = std::get_if<ShowSinging>(&now);
    if (singing == nullptr) {
      ADD_FAILURE() << "the show is in state " << now.index();
      continue;
    }
    EXPECT_EQ(singing->title, "Long Night");
    EXPECT_EQ(singing->entry ? singing->entry->singer : "none", "Anna");
    EXPECT_TRUE(fresh.player.playing());
  }
}

TEST_F(PartyFixture, ASingNowThatFailsAfterALongWaitLeavesTheStageEmpty) {
  make();
  rig.player_runs(false);
  SteppingHostLoop loop(*host, rig.sim.clock);
  rig.sim.processes.set_on_start([&](const SimProcesses::Started&) { EXPECT_TRUE(loop.wait_for_steps(120)); });
  EXPECT_EQ(sing_now(*host, "Anna", wish_for(kBlueId, blue)), Problem::of(Problem::Code::NoPlayer));
  loop.stop();
  // start_song itself has to clear the stage here, after the 12 s of the callback and its own
  // eight looks.
  EXPECT_TRUE(showing<ShowIdle>()) << "the show is in state " << show().index();
}

TEST_F(PartyFixture, ATurnIsScoredOnlyOnce) {
  make();
  Entry e = host->line_state->new_line_entry("Anna", wish_for(kBlueId, blue));
  const TurnResult turn{e, {ApplauseRound{0.0f, 0.5f, 8}}};
  rig.doors->guests = 1;
  EXPECT_EQ(score_applause(*host, turn), (std::vector<Sung>{{"Anna", "Blue Sky", "Ann Lee", 96, false}}));
  // The id stored by the first call is found again, so the second gives no records.
  EXPECT_TRUE(score_applause(*host, turn).empty());
}

}  // namespace
}  // namespace lvx
