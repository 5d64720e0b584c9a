#pragma once
// The party in progress: its house rules, its wishes and the songs sung at it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/lineup.h"

namespace lvx {

struct HouseRules {
  bool wishes = true;
  bool reactions = true;
  bool photos = true;
  bool noApproval = false;
  std::uint32_t songsEach = 3;

  friend bool operator==(const HouseRules&, const HouseRules&) = default;
};

// A guest's wish waiting for the host.
struct Waiting {
  std::uint64_t id = 0;
  std::uint32_t guest = 0;
  std::string singer;
  std::vector<std::uint32_t> fans;
  Wish song;  // its keys stand in the waiting wish's own object

  friend bool operator==(const Waiting&, const Waiting&) = default;
};

struct Declined {
  std::uint64_t id = 0;
  std::uint32_t guest = 0;
  std::string title;

  friend bool operator==(const Declined&, const Declined&) = default;
};

struct WishList {
  std::uint64_t last_id = 0;
  std::vector<Waiting> waiting;    // oldest first
  std::vector<Declined> declined;  // oldest first

  friend bool operator==(const WishList&, const WishList&) = default;
};

// One singer's result for one song.
struct Sung {
  std::string singer;
  std::string title;
  std::string artist;
  std::optional<std::uint8_t> applause;  // none: no score measured
  bool rival = false;                    // the second singer of a battle

  friend bool operator==(const Sung&, const Sung&) = default;
};

struct OpenParty {
  std::string code;    // the guests' room, in the party-code alphabet
  std::string name;
  std::uint64_t opened = 0;  // unix seconds; names the party
  std::string folder;  // one path component under the photos folder
  HouseRules rules;
  WishList wishes;
  std::vector<Sung> sung;
  std::vector<std::uint32_t> removed_guests;
  std::vector<std::uint32_t> removed_photos;

  friend bool operator==(const OpenParty&, const OpenParty&) = default;
};

const json::Record<HouseRules>& json_record(json::As<HouseRules>);
const json::Record<Waiting>& json_record(json::As<Waiting>);
const json::Record<Declined>& json_record(json::As<Declined>);
const json::Record<WishList>& json_record(json::As<WishList>);
const json::Record<Sung>& json_record(json::As<Sung>);
const json::Record<OpenParty>& json_record(json::As<OpenParty>);

// "party.json": none while no party is open.
Result<std::optional<OpenParty>> parse_party(std::string_view text);
std::string write_party(const OpenParty& party);
// The command argument "rules".
Result<HouseRules> read_house_rules(const json::Value& value);

// The sung records of a scored entry: the singer, then the rival of a battle.
std::vector<Sung> add_sung_results(const Entry& entry, const std::vector<std::uint8_t>& scores);

}  // namespace lvx
