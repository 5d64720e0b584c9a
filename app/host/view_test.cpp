/*
 * Checks that the view matches the host's state part by part, and that the publisher's loop keeps
 * its rhythm. Tests change the fakes behind the host, such as the player's snapshot or the status
 * an engine reports, and build a fresh view after each change, since a view is a copy that does
 * not follow later changes. The publisher tests run the real loop on the calling thread; it ends
 * because the recording event sink is told to fail after a set number of emits.
 */
#include "app/host/view.h"

#include <gtest/gtest.h>

#include <tuple>

#include "app/host/games.h"
#include "app/host/sound.h"
#include "app/records/view_json.h"
#include "tests/support/host/host_rig.h"

using namespace std::chrono_literals;

namespace lvx {
namespace {

using testing::HostRig;
using testing::query;

using MicFields = std::tuple<bool, float, std::optional<ProblemKind>>;
// Packs the three fields into a tuple, so one comparison covers a whole microphone view.
MicFields fields(const MicView& mic) { return {mic.on, mic.peak, mic.problem}; }

struct ViewFixture : ::testing::Test {
  HostRig rig;
  // Null until make() has run, and owned by the rig, so it must not be used after the rig is gone.
  Host* host = nullptr;
  const LyricsQuery blue = query("Blue Sky", "Ann Lee", 200'500);

  Host& make(Settings s = Settings::defaults()) {
    rig.files.put_settings(rig.data / "settings.json", s);
    host = rig.make().get();
    return *host;
  }
  void engine_status(const std::function<void(EngineStatus&)>& change) {
    auto engine = rig.sound.running_engine();
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(engine);
    // The fake's status can be read from other threads, so changes to it are made under the rig's
    // mutex.
    std::lock_guard lock(rig.sound.state_mutex());
    change(engine->status);
  }
};

TEST_F(ViewFixture, NothingPlayingShowsNoSongEvenWithAnEngine) {
  make();
  set_mode(*host, VocalMode::Ai);
  const View view = host_view(*host);
  EXPECT_EQ(view.song, std::nullopt);
  EXPECT_EQ(view.version, "0.4.0");
  EXPECT_EQ(view.sound.mode, VocalMode::Ai);
  EXPECT_EQ(view.wheel, std::nullopt);
}

TEST_F(ViewFixture, TheSoundPartFollowsTheEngine) {
  make();
  host->muted = true;
  View view = host_view(*host);
  // No mode was chosen yet, so this is the state of a host without an engine; the mute shows all
  // the same.
  EXPECT_EQ(view.sound.mode, VocalMode::Off);
  EXPECT_EQ(view.sound.loudness, std::nullopt);
  EXPECT_TRUE(view.sound.muted);

  set_mode(*host, VocalMode::Ai);
  engine_status([](EngineStatus& s) {
    s.loudness = -14.0f;
    s.behind_ms = 320.0f;
    s.dropouts = 3;
  });
  view = host_view(*host);
  EXPECT_EQ(view.sound.loudness, -14.0f);
  EXPECT_FLOAT_EQ(view.sound.behindMs, 320.0f);
  EXPECT_EQ(view.sound.dropouts, 3u);
  EXPECT_FALSE(view.sound.loading);

  // The fake still reports -14 loudness and 3 dropouts, which makes the checks below prove that
  // loading hides them.
  engine_status([](EngineStatus& s) { s.loading = true; });
  view = host_view(*host);
  EXPECT_TRUE(view.sound.loading);
  EXPECT_EQ(view.sound.loudness, std::nullopt);
  EXPECT_EQ(view.sound.dropouts, 0u);

  // A failed engine plays nothing, whatever the host chose.
  engine_status([](EngineStatus& s) {
    s.loading = false;
    s.problem = ProblemKind::ai_too_slow();
  });
  view = host_view(*host);
  EXPECT_EQ(view.sound.mode, VocalMode::Off);
  EXPECT_EQ(view.sound.problem, ProblemKind::ai_too_slow());
  EXPECT_EQ(view.sound.loudness, std::nullopt);
  // The view's Off is for display; the mode the host chose is kept, so a restart can use it again.
  EXPECT_EQ(host->vocal_mode, VocalMode::Ai);
}

TEST_F(ViewFixture, WithoutAnEngineTheHeardPositionIsThePlayersLessTheOffset) {
  Settings s;
  s.lyricsOffsetMs = 500;
  make(s);
  rig.player.play(blue, 10'000, true);
  // The player reported 10'000 ms and the clock has moved on by 1'234, so the estimate while
  // playing is 11'234.
  rig.sim.clock.advance(1'234ms);
  View view = host_view(*host);
  ASSERT_TRUE(view.song);
  EXPECT_EQ(view.song->heardMs, 11'234 - 500);
  EXPECT_EQ(view.song->lengthMs, 200'500u);
  EXPECT_FLOAT_EQ(view.song->speed, 1.0f);
  EXPECT_TRUE(view.song->playing);
  EXPECT_EQ(view.song->title, "Blue Sky");

  rig.player.edit([](NowPlaying& now) { now.timeline.reset(); });
  view = host_view(*host);
  ASSERT_TRUE(view.song);
  // Without a timeline the estimate is 0, and taking off the offset leaves a negative position
  // that is not clamped.
  EXPECT_EQ(view.song->heardMs, -500);
  EXPECT_FALSE(view.song->playing);
}

TEST_F(ViewFixture, APausedPlayerCountsAsPlayingWhileTheEngineHoldsMoreThanTwoAndAHalfSeconds) {
  make();
  set_mode(*host, VocalMode::Ai);
  rig.player.play(blue, 60'000, false);
  // The two lags differ on purpose, so each position below shows which one was subtracted.
  engine_status([](EngineStatus& s) {
    s.behind_ms = 4'000.0f;
    s.behind_sound_ms = 2'600.0f;
    s.effective_tempo = 0.9f;
  });
  View view = host_view(*host);
  ASSERT_TRUE(view.song);
  EXPECT_TRUE(view.song->playing);
  // Paused: only the sound still to come is taken off.
  EXPECT_EQ(view.song->heardMs, 60'000 - 2'600);
  EXPECT_FLOAT_EQ(view.song->speed, 0.9f);

  // Exactly on the limit, which no longer counts as playing.
  engine_status([](EngineStatus& s) { s.behind_sound_ms = 2'500.0f; });
  view = host_view(*host);
  EXPECT_FALSE(view.song->playing);

  // Playing: the whole lag is taken off.
  rig.player.play(blue, 60'000, true);
  view = host_view(*host);
  EXPECT_EQ(view.song->heardMs, 60'000 - 4'000);
}

TEST_F(ViewFixture, TheLyricsStateFollowsTheSnapshot) {
  make();
  rig.player.play(blue, 0, true);
  struct Case {
    SharedLyrics lyrics;
    bool failed;
    LyricsState state;
  };
  // The first two rows differ in the failure flag alone. The last row sets the flag although an
  // answer is known, and the answer must win.
  const std::vector<Case> cases{
      {nullptr, false, LyricsState::Looking},
      {nullptr, true, LyricsState::Unreachable},
      {std::make_shared<SongLyrics>(SyncedLyrics{{LyricLine{0, std::nullopt, "la", {}}}}), false, LyricsState::Synced},
      {std::make_shared<SongLyrics>(PlainLyrics{{"la"}}), false, LyricsState::Plain},
      {std::make_shared<SongLyrics>(InstrumentalLyrics{}), false, LyricsState::Instrumental},
      {std::make_shared<SongLyrics>(MissingLyrics{}), true, LyricsState::Missing},
  };
  for (const Case& c : cases) {
    rig.player.edit([&](NowPlaying& now) {
      now.lyrics = c.lyrics;
      now.lyrics_failed = c.failed;
    });
    const View view = host_view(*host);
    ASSERT_TRUE(view.song);
    EXPECT_EQ(view.song->lyrics, c.state) << word(c.state);
    // Compares pointers, so the lyrics must be the very object in the snapshot and not an equal
    // copy.
    EXPECT_EQ(current_lyrics(*host), c.lyrics);
  }
}

TEST_F(ViewFixture, OnlyTheGapOfTheSongVersionNowPlayingIsShown) {
  make();
  rig.player.play(blue, 0, true);
  const std::uint64_t version = rig.player.snapshot().version;
  ASSERT_TRUE(hide_words(*host, Gap{version, 1'000, 2'000, 3'000}));
  EXPECT_EQ(host_view(*host).song->gap, (Gap{version, 1'000, 2'000, 3'000}));
  // A gap for another version is accepted and stored, so it is the view that has to leave it out.
  ASSERT_TRUE(hide_words(*host, Gap{version - 1, 1'000, 2'000, 3'000}));
  EXPECT_EQ(host_view(*host).song->gap, std::nullopt);
}

TEST_F(ViewFixture, TheSongCarriesItsRememberedTuning) {
  make();
  rig.player.play(blue, 0, true);
  // Stored under the title and artist of the song now playing, the same pair from which the view
  // builds its key.
  host->line_state->save_song_tuning(blue.title, blue.artist, TuningPatch{2, 0.9f});
  const View view = host_view(*host);
  EXPECT_EQ(view.song->key, 2);
  EXPECT_FLOAT_EQ(view.song->tempo, 0.9f);
}

TEST_F(ViewFixture, TheSecondMicrophoneShowsOnlyWhileTheSettingsNameOne) {
  Settings s;
  s.microphone = "Mic A";
  s.secondMicrophone = "Mic B";
  make(s);
  set_mic(*host, true);
  {
    const auto mics = rig.sound.running_mics();
    ASSERT_EQ(mics.size(), 2u);
    std::lock_guard lock(rig.sound.state_mutex());
    mics[0]->status.peak = 0.25f;
    mics[1]->status.peak = 0.5f;
    mics[1]->status.problem = ProblemKind::mic_gone();
  }
  View view = host_view(*host);
  EXPECT_EQ(fields(view.mic), (MicFields{true, 0.25f, std::nullopt}));
  ASSERT_TRUE(view.secondMic);
  // A failed microphone is not on, yet its last peak still comes through.
  EXPECT_EQ(fields(*view.secondMic), (MicFields{false, 0.5f, ProblemKind::mic_gone()}));

  {
    // Changes the setting without calling set_mic, which leaves the second microphone running but
    // no longer named.
    std::lock_guard lock(host->settings_mutex);
    host->settings.secondMicrophone.reset();
  }
  view = host_view(*host);
  EXPECT_EQ(view.secondMic, std::nullopt);
  EXPECT_EQ(mic_view(*host, 1).peak, 0.5f);  // still running, just not shown

  set_mic(*host, false);
  // Switching off empties the slot, so the peak of 0.25 is gone too.
  EXPECT_EQ(fields(mic_view(*host, 0)), (MicFields{false, 0.0f, std::nullopt}));
}

TEST_F(ViewFixture, TheNextSingerWhoIsAGuestCarriesTheirPhoto) {
  make();
  rig.doors->set_guest_photo(7, 31);
  Wish song;
  song.uri = "spotify:track:1111111111111111111111";
  song.title = "Blue Sky";
  // Puts a called singer straight into the show state, without going through the line. The guest
  // number is set on the stored copy, as new_line_entry is given just the singer and the song.
  const auto call = [&](std::string_view singer, std::optional<std::uint32_t> guest) {
    const Entry entry = host->line_state->new_line_entry(singer, song);
    host->line_state->locked([&](LineData& d) {
      d.show = ShowCalled{entry, std::nullopt};
      std::get<ShowCalled>(d.show).entry.guest = guest;
    });
  };
  call("Gina", 7);
  View view = host_view(*host);
  ASSERT_TRUE(view.party.next);
  EXPECT_EQ(view.party.next->photo, 31u);

  // The photo stored for guest 7 is still there, so this shows that it is tied to the guest and
  // not to whoever is next.
  call("Hal", std::nullopt);
  view = host_view(*host);
  ASSERT_TRUE(view.party.next);
  EXPECT_EQ(view.party.next->entry.singer, "Hal");
  EXPECT_EQ(view.party.next->photo, std::nullopt);
}

TEST_F(ViewFixture, TheDoorsRecapWheelAndSettingsComeAlong) {
  Settings s;
  s.volume = 0.7f;
  make(s);
  DoorsView doors;
  doors.name = "Tonight at ours";
  RecapView recap;
  recap.opened = 1'800'000'000;
  rig.doors->set_views(doors, recap);
  ASSERT_TRUE(set_wheel(*host, {"a", "b"}, 1));
  rig.spotify->signed_in = true;
  const View view = host_view(*host);
  ASSERT_TRUE(view.doors);
  EXPECT_EQ(view.doors->name, "Tonight at ours");
  ASSERT_TRUE(view.recap);
  EXPECT_EQ(view.recap->opened, 1'800'000'000u);
  ASSERT_TRUE(view.wheel);
  EXPECT_EQ(view.wheel->winner, 1u);
  EXPECT_TRUE(view.spotify.signedIn);
  EXPECT_FLOAT_EQ(view.settings.volume, 0.7f);
  // Not set above, so this is the default of 0.4 coming through beside the changed volume.
  EXPECT_FLOAT_EQ(view.settings.vocals, 0.4f);
}

TEST_F(ViewFixture, ThePublisherSavesOnEveryTenthPassAndEndsWhenAnEmitFails) {
  struct Case {
    int emits;
    int ticks;
  };
  // The first number is how many emits succeed. Nine full passes give no tick, ten give one, and
  // 31 give three, on passes 10, 20 and 30.
  for (const Case c : {Case{0, 0}, Case{9, 0}, Case{10, 1}, Case{19, 1}, Case{20, 2}, Case{31, 3}}) {
    HostRig local;
    local.make();
    RecordingEvents events;
    events.fail_after(c.emits);
    // Taken as a baseline, so that sleeps made while setting up the host are not counted.
    const std::uint64_t sleeps = local.sim.clock.sleeps();
    view_publisher(events, local.host);
    const auto sent = events.named("view");
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(c.emits));
    EXPECT_EQ(local.doors->ticks.load(), c.ticks) << c.emits << " emits";
    // A pass sleeps 100 ms after its work; the pass whose emit failed does not.
    EXPECT_EQ(local.sim.clock.sleeps() - sleeps, static_cast<std::uint64_t>(c.emits));
    if (!sent.empty()) {
      // Nothing in the host changes what is shown between the passes, so the first text sent
      // equals a view built after the loop has ended.
      EXPECT_EQ(sent.front().payload, write_view(host_view(*local.host)));
    }
  }
}

TEST_F(ViewFixture, ThePublisherKeepsThePlayersMuteInStep) {
  make();
  host->muted = true;
  RecordingEvents events;
  // Two passes run in full, and the third fails before its sync. The single mute line below shows
  // that the second sync found the mute already applied.
  events.fail_after(2);
  view_publisher(events, rig.host);
  EXPECT_EQ(rig.log.matching("mute"), std::vector<std::string>{"mute spotify on"});
}

}  // namespace
}  // namespace lvx
