// Reads and writes a large stored file (200 past parties with their songs, photos and
// recaps) with our JSON code and with nlohmann-json on the same data, and prints both
// times and their ratio. Run: build/<dir>/bench/json_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.h"

namespace bench {

// An empty applause means no score, which is different from a score of 0; both forms must survive
// the round trip for the defaulted comparison to hold.
struct Sung {
  std::string singer;
  std::string title;
  std::string artist;
  std::optional<std::uint8_t> applause;
  bool rival = false;
  friend bool operator==(const Sung&, const Sung&) = default;
};
// The As<Sung> parameter only selects the overload. The record is a function-local static, built
// on the first call and returned by reference afterwards, so later calls don't rebuild the field
// table.
inline const auto& json_record(lvx::json::As<Sung>) {
  using lvx::json::field;
  static const lvx::json::Record<Sung> record("Sung",
      field("singer", &Sung::singer),
      field("title", &Sung::title),
      field("artist", &Sung::artist),
      field("applause", &Sung::applause),
      field("rival", &Sung::rival).by_default(false).only_when_set());
  return record;
}

struct Loud {
  std::string singer;
  std::uint8_t applause = 0;
  friend bool operator==(const Loud&, const Loud&) = default;
};
inline const auto& json_record(lvx::json::As<Loud>) {
  using lvx::json::field;
  static const lvx::json::Record<Loud> record("Loud", field("singer", &Loud::singer), field("applause", &Loud::applause));
  return record;
}

// Equality is exact, also for the float level, so each library has to write enough digits to get
// the same float back.
struct Recap {
  std::string name;
  std::uint32_t songs = 0;
  std::uint32_t singers = 0;
  std::vector<Loud> loudest;
  std::optional<std::string> busiest;
  float level = 0;
  friend bool operator==(const Recap&, const Recap&) = default;
};
inline const auto& json_record(lvx::json::As<Recap>) {
  using lvx::json::field;
  static const lvx::json::Record<Recap> record("Recap",
      field("name", &Recap::name),
      field("songs", &Recap::songs),
      field("singers", &Recap::singers),
      field("loudest", &Recap::loudest),
      field("busiest", &Recap::busiest),
      field("level", &Recap::level));
  return record;
}

// The defaulted comparison goes down through sung, photos and recap, so main's single check of the
// vectors covers every nested value. A field added here must also go into json_record, to_json and
// from_json.
struct PastParty {
  std::string name;
  std::int64_t opened = 0;
  std::int64_t closed = 0;
  std::string folder;
  std::vector<Sung> sung;
  std::vector<std::string> photos;
  Recap recap;
  friend bool operator==(const PastParty&, const PastParty&) = default;
};
inline const auto& json_record(lvx::json::As<PastParty>) {
  using lvx::json::field;
  static const lvx::json::Record<PastParty> record("PastParty",
      field("name", &PastParty::name),
      field("opened", &PastParty::opened),
      field("closed", &PastParty::closed),
      field("folder", &PastParty::folder),
      field("sung", &PastParty::sung),
      field("photos", &PastParty::photos),
      field("recap", &PastParty::recap));
  return record;
}

// The same records for nlohmann-json, written the way its users write them.
void to_json(nlohmann::json& j, const Sung& s) {
  // nlohmann-json turns a brace list into an object when each element is a pair that starts with a
  // string; otherwise it would become an array.
  j = nlohmann::json{{"singer", s.singer}, {"title", s.title}, {"artist", s.artist}};
  // A missing score is written as null instead of being left out, because from_json fetches the
  // key with at(), which throws when it is absent.
  j["applause"] = s.applause ? nlohmann::json(*s.applause) : nlohmann::json(nullptr);
  if (s.rival) j["rival"] = true;
}
void from_json(const nlohmann::json& j, Sung& s) {
  j.at("singer").get_to(s.singer);
  j.at("title").get_to(s.title);
  j.at("artist").get_to(s.artist);
  const auto& a = j.at("applause");
  s.applause = a.is_null() ? std::nullopt : std::optional<std::uint8_t>(a.get<std::uint8_t>());
  // The one optional key: to_json writes rival only when true, so an absent key has to read as
  // false.
  s.rival = j.value("rival", false);
}
void to_json(nlohmann::json& j, const Loud& l) { j = nlohmann::json{{"singer", l.singer}, {"applause", l.applause}}; }
void from_json(const nlohmann::json& j, Loud& l) {
  j.at("singer").get_to(l.singer);
  j.at("applause").get_to(l.applause);
}
// loudest converts through the Loud overload, which the library finds by argument-dependent
// lookup; these functions must therefore stay in the namespace of their structs.
void to_json(nlohmann::json& j, const Recap& r) {
  j = nlohmann::json{{"name", r.name}, {"songs", r.songs}, {"singers", r.singers}, {"loudest", r.loudest}, {"level", r.level}};
  j["busiest"] = r.busiest ? nlohmann::json(*r.busiest) : nlohmann::json(nullptr);
}
void from_json(const nlohmann::json& j, Recap& r) {
  j.at("name").get_to(r.name);
  j.at("songs").get_to(r.songs);
  j.at("singers").get_to(r.singers);
  j.at("loudest").get_to(r.loudest);
  const auto& b = j.at("busiest");
  r.busiest = b.is_null() ? std::nullopt : std::optional<std::string>(b.get<std::string>());
  j.at("level").get_to(r.level);
}
void to_json(nlohmann::json& j, const PastParty& p) {
  j = nlohmann::json{{"name", p.name},     {"opened", p.opened}, {"closed", p.closed}, {"folder", p.folder},
                     {"sung", p.sung},     {"photos", p.photos}, {"recap", p.recap}};
}
void from_json(const nlohmann::json& j, PastParty& p) {
  j.at("name").get_to(p.name);
  j.at("opened").get_to(p.opened);
  j.at("closed").get_to(p.closed);
  j.at("folder").get_to(p.folder);
  j.at("sung").get_to(p.sung);
  j.at("photos").get_to(p.photos);
  j.at("recap").get_to(p.recap);
}

// Builds the data from the loop counters alone, with no randomness, so each run of the program
// measures the same parties.
std::vector<PastParty> make_parties() {
  std::vector<PastParty> parties;
  for (int p = 0; p < 200; ++p) {
    PastParty party;
    party.name = "Friday night at Mia's #" + std::to_string(p);
    // Parties open one day apart and close five hours later, so party 1 opens at 1,800,086,400.
    party.opened = 1'800'000'000 + p * 86'400;
    party.closed = party.opened + 5 * 3600;
    party.folder = "/home/host/.local/share/app.lvx.vudev/photos/" + std::to_string(party.opened);
    for (int s = 0; s < 30; ++s) {
      Sung sung;
      // The quotes inside the name make both libraries escape on writing and unescape on reading.
      sung.singer = "Singer " + std::to_string(s % 9) + " \"the voice\"";
      sung.title = "A song title with some length, part " + std::to_string(s);
      sung.artist = "Band " + std::to_string(s * 7 % 13) + ", Guest Artist";
      // Every fourth song, 8 of the 30, keeps an empty applause. The others wrap into a byte: song
      // 7 of party 10 gets (259 + 10) % 256 = 13.
      if (s % 4 != 0) sung.applause = static_cast<std::uint8_t>((s * 37 + p) % 256);
      sung.rival = s % 5 == 0;
      party.sung.push_back(sung);
    }
    for (int ph = 0; ph < 12; ++ph) party.photos.push_back("photo-" + std::to_string(p) + "-" + std::to_string(ph) + ".jpg");
    party.recap.name = party.name;
    party.recap.songs = 30;
    party.recap.singers = 9;
    for (int l = 0; l < 3; ++l) party.recap.loudest.push_back(Loud{"Singer " + std::to_string(l), static_cast<std::uint8_t>(200 - l)});
    // Every third party, starting with the first, has no busiest singer, so the null case is read
    // and written too.
    if (p % 3 != 0) party.recap.busiest = "Singer 1";
    // Runs from 0.35 to about 0.549, mostly fractions with no exact binary form, which puts the
    // float formatting to work.
    party.recap.level = 0.35f + static_cast<float>(p) / 1000.0f;
    parties.push_back(std::move(party));
  }
  return parties;
}

// The best of `rounds` runs, in milliseconds.
double best_ms(int rounds, const std::function<void()>& run) {
  // The minimum is kept because other work on the machine can only lengthen a round. With no
  // rounds the start value would come back; main asks for at least one.
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// A ratio above 1 means our code is faster: 2 ms against 6 ms prints 3.00x.
void report(const char* what, double ours, double theirs) {
  std::printf("%-28s ours %8.3f ms   nlohmann-json %8.3f ms   nlohmann/ours %5.2fx\n", what, ours, theirs, theirs / ours);
}

}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  // atoi gives 0 for text that is not a number, which max turns into one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const std::vector<PastParty> parties = make_parties();

  // The write rounds leave their last text here, and the read rounds parse it, so writing has to
  // come first.
  std::string ours_text;
  std::string their_text;
  const double write_ours = best_ms(rounds, [&] {
    ours_text.clear();
    ours_text.reserve(128);
    lvx::json::write_file(ours_text, parties);
  });
  const double write_theirs = best_ms(rounds, [&] {
    // Both steps are timed: converting the structs into a json tree, then printing that tree with
    // an indent of two.
    nlohmann::json j = parties;
    their_text = j.dump(2);
  });

  std::vector<PastParty> ours_back;
  std::vector<PastParty> their_back;
  bool ours_ok = true;
  const double read_ours = best_ms(rounds, [&] {
    auto r = lvx::json::parse<std::vector<PastParty>>(ours_text);
    // A failed parse is only noted here and leaves ours_back alone; the check after the timing
    // turns it into exit code 1. nlohmann's parse throws instead, so it needs no flag.
    ours_ok = r.ok();
    if (ours_ok) ours_back = std::move(r).value();
  });
  const double read_theirs = best_ms(rounds, [&] { their_back = nlohmann::json::parse(their_text).get<std::vector<PastParty>>(); });

  // Times are printed only when both libraries gave back exactly the parties that were written.
  if (!ours_ok || ours_back != parties || their_back != parties) {
    std::printf("the read back parties differ from the written ones\n");
    return 1;
  }
  std::printf("200 past parties: %zu bytes (ours), %zu bytes (nlohmann-json); best of %d rounds\n", ours_text.size(),
              their_text.size(), rounds);
  report("write, file form", write_ours, write_theirs);
  report("read, strict", read_ours, read_theirs);
  return 0;
}
