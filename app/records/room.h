#pragma once
// The messages the host sends to the guests' room. Each is built as a value, whose objects
// keep their keys in byte order at every depth, and sent as compact text.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/records/lineup.h"
#include "app/records/party.h"
#include "app/records/past.h"
#include "common/json.h"
#include "lyrics/lyrics.h"

namespace lvx {

// The song now playing as the room sees it.
struct RoomSong {
  std::string artist;
  std::uint64_t lengthMs = 0;
  std::string title;

  friend bool operator==(const RoomSong&, const RoomSong&) = default;
};

// What the room is told of the party.
struct RoomState {
  std::vector<Declined> declined;
  std::vector<Entry> line;
  std::string name;
  std::optional<Entry> next;
  HouseRules rules;
  std::optional<Entry> singing;
  std::optional<RoomSong> song;
  std::vector<Waiting> wishes;

  friend bool operator==(const RoomState&, const RoomState&) = default;
};

// The answer to one guest's request: the songs found, where the wish went, or why not.
struct GuestAnswer {
  enum class Took : std::uint8_t { Wish, Line };
  std::variant<std::vector<Wish>, Took, GuestProblem> answer;

  friend bool operator==(const GuestAnswer&, const GuestAnswer&) = default;
};

const json::Record<RoomSong>& json_record(json::As<RoomSong>);
const json::Record<RoomState>& json_record(json::As<RoomState>);

// The value form of a timed line or word, as the room's lyrics carry them.
json::Value lyric_line_value(const LyricLine& line);
json::Value lyric_word_value(const LyricWord& word);
json::Value guest_answer_value(const GuestAnswer& answer);

// The message texts.
std::string room_open_message(std::string_view name, bool photos);
std::string room_close_message(const Recap& recap);
std::string room_state_message(const RoomState& state);
std::string room_text_message(const std::vector<LyricLine>& lines, std::uint64_t version);
std::string room_clock_message(double ms, bool playing, float speed, std::uint64_t version);
std::string room_remove_message(std::uint32_t guest);
std::string room_hide_message(std::uint32_t photo);
std::string room_answer_message(const GuestAnswer& answer, std::uint64_t ask, std::uint32_t guest);
std::string room_rules_message(bool photos);

}  // namespace lvx
