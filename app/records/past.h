#pragma once
// Finished parties and the relay rooms still to be closed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/party.h"

namespace lvx {

struct Loud {
  std::string singer;
  std::uint8_t applause = 0;

  friend bool operator==(const Loud&, const Loud&) = default;
};

struct Busy {
  std::string singer;
  std::uint64_t songs = 0;

  friend bool operator==(const Busy&, const Busy&) = default;
};

// A party's look back.
struct Recap {
  std::string name;
  std::uint64_t songs = 0;
  std::uint64_t singers = 0;
  std::vector<Loud> loudest;
  std::optional<Busy> busiest;

  friend bool operator==(const Recap&, const Recap&) = default;
};

struct PastParty {
  std::uint64_t opened = 0;
  std::string folder;
  Recap recap;
  std::vector<Sung> sung;

  friend bool operator==(const PastParty&, const PastParty&) = default;
};

// A relay room still to be closed after its party ended.
struct Left {
  std::string code;
  std::uint64_t opened = 0;
  std::string folder;
  std::uint64_t ended = 0;
  Recap recap;
  bool told = false;
  // Photos the host took away during the party: never fetched again. Written only when any.
  std::vector<std::uint32_t> hidden;

  friend bool operator==(const Left&, const Left&) = default;
};

const json::Record<Loud>& json_record(json::As<Loud>);
const json::Record<Busy>& json_record(json::As<Busy>);
const json::Record<Recap>& json_record(json::As<Recap>);
const json::Record<PastParty>& json_record(json::As<PastParty>);
const json::Record<Left>& json_record(json::As<Left>);

// "parties.json" and "rooms.json".
Result<std::vector<PastParty>> parse_parties(std::string_view text);
Result<std::vector<Left>> parse_rooms(std::string_view text);
std::string write_past_parties_file(const std::vector<PastParty>& parties);
std::string write_rooms_file(const std::vector<Left>& rooms);

}  // namespace lvx
