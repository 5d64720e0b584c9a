/*
 * Builds fixed sample records, the same on every call, so that texts made from them can be
 * compared. wish() and entry() derive each field from an index through remainders, which spreads
 * optional parts and awkward texts over a run of indexes. The larger records are put together from
 * these two, from recap() and from literals, and busy_view() also takes in settings(). Changing a
 * remainder or a literal therefore changes each record built on it.
 */
#include "app/records/samples.h"

#include <string>

namespace lvx::samples {
namespace {

std::string nth(const char* stem, std::size_t i) { return std::string(stem) + " " + std::to_string(i); }

}  // namespace

// Index 0 meets every remainder test at once, giving the quoted title, the non-ASCII artist and
// lucky. Index 2 meets none and gives "Song 2" by "Band 2", 182674 ms long.
Wish wish(std::size_t i) {
  Wish w;
  // Pads the number with "a" to 22 characters: 7 becomes 21 letters and "7". A 64-bit index has at
  // most 20 digits, so the subtraction cannot wrap.
  w.uri = "spotify:track:" + std::string(22 - std::to_string(i).size(), 'a') + std::to_string(i);
  w.title = i % 7 == 0 ? "Don't \"Stop\" Me Now" : nth("Song", i);
  w.artist = i % 4 == 0 ? "Björk, Sigur Rós" : nth("Band", i);
  w.lengthMs = 180'000 + i * 1'337;
  // Runs through the underlying values 0 to 5, starting again at index 6.
  w.lyrics = static_cast<LyricsState>(i % 6);
  w.lucky = i % 9 == 0;
  return w;
}

// Entry 0 has a guest whose number is 0, which must stay distinct from having no guest. Entry 15
// has both a guest and a rival, entry 1 neither.
Entry entry(std::size_t i) {
  Entry e;
  e.id = 1000 + i;
  e.singer = i % 11 == 0 ? "Zoë \xF0\x9F\x8E\xA4" : nth("Singer", i);
  if (i % 3 == 0) e.guest = static_cast<std::uint32_t>(i);
  if (i % 5 == 0) e.rival = nth("Rival", i);
  e.song = wish(i);
  return e;
}

// Each number lies inside the range clamp_settings allows, so clamping returns this record
// unchanged. The merge tests rely on that when they compare an empty patch's result with it.
Settings settings() {
  Settings s;
  s.output = "Speakers \"Living room\"";
  s.microphone = "USB Mic";
  s.secondMicrophone = std::nullopt;
  s.ownVudev = true;
  s.vocals = 0.25f;
  s.volume = 0.8f;
  s.master = 0.9f;
  s.micVolume = 0.55f;
  s.secondMicVolume = 0.3f;
  s.echo = 0.35f;
  s.effect = Effect::Hall;
  s.boardVolume = 0.6f;
  s.echoOnly = true;
  s.lyricsOffsetMs = -250;
  s.autoNext = false;
  s.pauseSeconds = 30;
  s.walkOn = std::nullopt;
  s.applause = false;
  s.theme = Theme::Christmas;
  s.guided = true;
  s.uiScale = 1.25f;
  return s;
}

Lineup lineup() {
  Lineup l;
  // Equals the highest id below, as entry(5) has id 1005. Adding entries means raising it too.
  l.lastId = 1005;
  for (std::size_t i = 0; i < 6; ++i) l.entries.push_back(entry(i));
  return l;
}

// The keys hold a newline, a control character and non-ASCII text. The second literal is split
// after \x1f because a hex escape takes in every hex digit that follows, and the "d" of "dolly" is
// one.
SongTunings tunings() {
  return SongTunings{{"bohemian rhapsody\nqueen", Tuning{-2, 0.9f}},
                     {"jolene\x1f" "dolly parton", Tuning{3, 1.0f}},
                     {"zoë", Tuning{0, 0.85f}}};
}

OpenParty party() {
  OpenParty p;
  // Twelve characters from kPartyCodeAlphabet, so is_party_code accepts it.
  p.code = "k7m2pq9xzrab";
  p.name = "Anna's 30th \xE2\x98\x83";
  p.opened = 1'800'000'000;
  p.folder = "Anna's 30th";
  p.rules = HouseRules{true, false, true, true, 5};
  // The three waiting wishes below get ids 40, 41 and 42, so this is the last one handed out.
  p.wishes.last_id = 42;
  for (std::size_t i = 0; i < 3; ++i) {
    Waiting w;
    w.id = 40 + i;
    w.guest = static_cast<std::uint32_t>(7 + i);
    w.singer = i == 1 ? "Tab\there" : nth("Guest", i);
    if (i != 0) w.fans = {1, 2, static_cast<std::uint32_t>(i)};
    w.song = wish(i + 8);
    p.wishes.waiting.push_back(w);
  }
  p.wishes.declined = {Declined{12, 3, "Macarena"}, Declined{15, 4, "Song \\ 2"}};
  // The fourth value covers three cases: a number, none at all, and a zero that must not be taken
  // for none.
  p.sung = {Sung{"Anna", "Jolene", "Dolly Parton", 87, false}, Sung{"Ben", "Jolene", "Dolly Parton", std::nullopt, true},
            Sung{"Cleo", "Toxic", "Britney Spears", 0, false}};
  p.removed_guests = {5};
  p.removed_photos = {};
  return p;
}

// Even indexes have a busiest singer and odd ones none, so past_parties() and rooms() show both
// forms.
static Recap recap(std::size_t i) {
  Recap r;
  r.name = nth("Party", i);
  r.songs = 12 + i;
  r.singers = 5;
  r.loudest = {Loud{"Anna", 100}, Loud{"Ben", 91}, Loud{"Zoë", 7}};
  if (i % 2 == 0) r.busiest = Busy{"Anna", 4};
  return r;
}

std::vector<PastParty> past_parties() {
  std::vector<PastParty> out;
  for (std::size_t i = 0; i < 2; ++i) {
    PastParty p;
    p.opened = 1'700'000'000 + i * 86'400;
    p.folder = nth("Party", i);
    p.recap = recap(i);
    p.sung = {Sung{"Anna", "Jolene", "Dolly Parton", 87, false}, Sung{"Ben", "Jolene", "Dolly Parton", 60, true}};
    out.push_back(p);
  }
  // Leaves the second party with empty lists, while the first keeps full ones.
  out[1].recap.loudest.clear();
  out[1].sung.clear();
  return out;
}

// The opening times and names repeat those of past_parties(): 1'700'000'000 plus one day of 86'400
// seconds is 1'700'086'400 for "Party 1".
std::vector<Left> rooms() {
  std::vector<Left> out;
  out.push_back(Left{"k7m2pq9xzrab", 1'700'000'000, "Party 0", 1'700'020'000, recap(0), true, {}});
  out.push_back(Left{"abcdefghijk2", 1'700'086'400, "Party 1", 1'700'100'000, recap(1), false, {}});
  return out;
}

View empty_view() {
  View v;
  v.version = "0.4.0";
  v.update = UpdateState{};
  // The first-start settings, where guided is false, and not a plain Settings{}, where it is true.
  v.settings = Settings::defaults();
  return v;
}

View busy_view() {
  View v;
  v.sound = SoundView{VocalMode::Ai, false, false, 0.42f, 183.5f, 3, std::nullopt};
  v.mic = MicView{true, 0.73f, std::nullopt};
  v.secondMic = MicView{false, 0.0f, ProblemKind::mic_gone()};
  v.party.singing = entry(5);
  // "Rival 5" is the rival entry(5) itself carries, since 5 divides by 5. The scores 64 and 71
  // return in the verdict.
  v.party.applause = ApplauseView{entry(5), "Rival 5", 64, 71, 2'500};
  v.party.verdict = VerdictView{entry(10), {64, 71}};
  v.party.next = NextView{entry(6), 12'000, 17};
  for (std::size_t i = 0; i < 200; ++i) v.party.lineup.push_back(entry(20 + i));
  v.party.problem = Problem::slow_down(30);

  DoorsView d;
  d.name = "Anna's 30th \xE2\x98\x83";
  d.link = "https://guests.example/join/k7m2pq9xzrab";
  d.online = true;
  d.refused = false;
  d.opened = 1'800'000'000;
  d.openHours = 3;
  d.rules = HouseRules{};
  for (std::uint32_t i = 0; i < 50; ++i) d.guests.push_back(Guest{i + 1, nth("Guest", i), i % 4 != 0});
  for (std::size_t i = 0; i < 100; ++i) {
    Waiting w;
    w.id = i + 1;
    // Guest ids start at 1 but names at 0, so id 1 is "Guest 0". Wishes and photos use the same
    // shift, which keeps each id with its name: wish 50 again belongs to id 1, "Guest 0".
    w.guest = static_cast<std::uint32_t>(i % 50 + 1);
    w.singer = nth("Guest", i % 50);
    for (std::uint32_t f = 0; f < i % 4; ++f) w.fans.push_back(f + 2);
    w.song = wish(300 + i);
    d.wishes.push_back(w);
  }
  for (std::uint32_t i = 0; i < 300; ++i) d.photos.push_back(Photo{i + 1, i % 50 + 1, nth("Guest", i % 50), i % 10 == 0});
  v.doors = d;

  RecapView r;
  r.opened = 1'700'000'000;
  r.recap = recap(0);
  r.photos = {1, 2, 3, 5, 8};
  v.recap = r;
  v.wheel = Wheel{7, {"Anna", "Ben", "Cleo"}, 1, 2'400};
  v.version = "0.4.0";
  v.update = UpdateState{UpdateState::Code::Found, "0.5.0", "Faster \"AI\"\nand more", 0};
  v.song = SongView{9, "Jolene", "Dolly Parton", 161'000, -120, true, LyricsState::Synced,
                    Gap{9, 40'000, 41'000, 52'000}, -2, 0.9f, 0.9f};
  v.spotify = SpotifyView{true, false};
  v.settings = settings();
  return v;
}

}  // namespace lvx::samples
