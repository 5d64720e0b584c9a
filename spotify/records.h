#pragma once
// The answers of the song services, read into records that hold only what the client
// uses. Unknown keys are skipped; a key given twice, a required key left out, a value of
// the wrong kind or anything but white space after the answer makes it unreadable, and
// the reader's error says where.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"
#include "spotify/devices.h"

namespace lvx {

// --- accounts service -------------------------------------------------------------

struct Answer {
  std::string access_token;
  std::uint64_t expires_in = 0;
  std::optional<std::string> refresh_token;

  friend bool operator==(const Answer&, const Answer&) = default;
};

struct Refusal {
  std::string error;

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

Result<Answer> read_answer(std::string_view body);
// Never fails: a body that is not a readable Refusal gives an empty error.
Refusal read_refusal(std::string_view body);

// --- Web API ------------------------------------------------------------------------

// What an error answer's body says, looked up in it as a plain JSON value: the reason
// of "error" or else the top-level "reason", and the message of "error". A body that is
// not JSON says nothing.
struct ErrorFacts {
  std::optional<std::string> reason;
  std::optional<std::string> message;
};
ErrorFacts read_error_facts(std::string_view body);

struct Players {
  std::vector<Player> devices;

  friend bool operator==(const Players&, const Players&) = default;
};

struct Count {
  std::uint64_t total = 0;

  friend bool operator==(const Count&, const Count&) = default;
};

// The answer record "List". Its C++ name differs from the room's photo list, which shares
// the name: one program holds both, and two types of one name would be one type to the linker.
struct SpotifyList {
  std::string id;
  std::string name;
  std::optional<Count> items;
  std::optional<Count> tracks;

  friend bool operator==(const SpotifyList&, const SpotifyList&) = default;
};

struct Lists {
  std::vector<std::optional<SpotifyList>> items;

  friend bool operator==(const Lists&, const Lists&) = default;
};

struct Named {
  std::string name;

  friend bool operator==(const Named&, const Named&) = default;
};

struct Hit {
  std::string uri;
  std::string name;
  std::vector<Named> artists;
  Named album;
  std::uint64_t duration_ms = 0;

  friend bool operator==(const Hit&, const Hit&) = default;
};

// One playlist entry keeps its two song values as they came; only the one taken is
// read as a Hit, so an odd entry never spoils its page.
struct ListSong {
  std::optional<json::Value> item;
  std::optional<json::Value> track;

  friend bool operator==(const ListSong&, const ListSong&) = default;
};

struct ListSongs {
  std::vector<ListSong> items;
  std::optional<std::string> next;

  friend bool operator==(const ListSongs&, const ListSongs&) = default;
};
// The entry's song: "item" when present and not null, else "track"; nothing when the
// taken value is not a complete Hit (without falling back to "track").
std::optional<Hit> list_song_hit(const ListSong& entry);

// The Web API's page of songs ("Page" in its answers' errors).
struct WebPage {
  std::vector<std::optional<Hit>> items;

  friend bool operator==(const WebPage&, const WebPage&) = default;
};

struct Hits {
  WebPage tracks;

  friend bool operator==(const Hits&, const Hits&) = default;
};

Result<Players> read_players(std::string_view body);
Result<Lists> read_lists(std::string_view body);
Result<ListSongs> read_list_songs(std::string_view body);
Result<Hits> read_hits(std::string_view body);

// {"position_ms":0,"uris":[uri]}
std::string play_body(std::string_view uri);

// --- open search ----------------------------------------------------------------------

struct Album {
  std::string title;

  friend bool operator==(const Album&, const Album&) = default;
};

struct Found {
  std::uint64_t id = 0;
  std::string title;
  std::uint64_t duration = 0;  // seconds
  Named artist;
  Album album;
  std::vector<Named> contributors;

  friend bool operator==(const Found&, const Found&) = default;
};

// The catalogue's page of songs ("Page" in its answers' errors).
struct CataloguePage {
  std::vector<Found> data;

  friend bool operator==(const CataloguePage&, const CataloguePage&) = default;
};

struct Match {
  std::vector<std::string> spotify_track_ids;

  friend bool operator==(const Match&, const Match&) = default;
};

struct About {
  std::string title;

  friend bool operator==(const About&, const About&) = default;
};

Result<CataloguePage> read_catalogue_page(std::string_view body);
Result<Found> read_found(std::string_view body);
Result<std::vector<Match>> read_matches(std::string_view body);
Result<About> read_about(std::string_view body);

// One row per song asked about, indented by two blanks per level.
struct LookupRow {
  std::string artist_name;
  std::string release_name;
  std::string track_name;

  friend bool operator==(const LookupRow&, const LookupRow&) = default;
};
std::string lookup_body(const std::vector<LookupRow>& rows);

}  // namespace lvx
