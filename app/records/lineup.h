#pragma once
// The singers' line: one entry per singer waiting with a song, and the stored line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/songs.h"

namespace lvx {

struct Entry {
  std::uint64_t id = 0;
  std::string singer;
  std::optional<std::uint32_t> guest;  // the guest whose wish became this entry
  std::optional<std::string> rival;    // the second singer of a battle
  Wish song;                           // its keys stand in the entry's own object

  friend bool operator==(const Entry&, const Entry&) = default;
};

const json::Record<Entry>& json_record(json::As<Entry>);

inline Entry clone_entry(const Entry& entry) { return entry; }

struct Lineup {
  std::uint64_t lastId = 0;
  std::vector<Entry> entries;  // head first

  friend bool operator==(const Lineup&, const Lineup&) = default;
};

const json::Record<Lineup>& json_record(json::As<Lineup>);

// "lineup.json".
Result<Lineup> parse_lineup(std::string_view text);
std::string write_lineup(const Lineup& lineup);

}  // namespace lvx
