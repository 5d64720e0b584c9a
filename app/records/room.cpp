/*
 * Turns party state, lyrics, clock readings and guest answers into the JSON texts a room receives.
 * Each room_*_message function fills a fresh object with its own keys and hands it to message(),
 * which adds the "type" tag and prints the text. RoomSong and RoomState are described by
 * json_record tables, while GuestAnswer is assembled by hand, as its key depends on which
 * alternative it holds. Apart from the two static tables, the functions share no state.
 */
#include "app/records/room.h"

#include "app/records/lyrics_json.h"

namespace lvx {
namespace {

// Taken by value so that callers can move their object in. Setting the tag last does not put it
// last in the text: keys are sorted, so a clock message reads ms, playing, speed, type, version.
std::string message(json::Value object, std::string_view type) {
  object.set("type", type);
  return json::compact_text(object);
}

}  // namespace

// Built on the first call and shared from then on. The quoted names are the keys the guests
// receive, so renaming one changes the message format.
const json::Record<RoomSong>& json_record(json::As<RoomSong>) {
  static const json::Record<RoomSong> record("RoomSong",  //
      json::field("artist", &RoomSong::artist),          //
      json::field("lengthMs", &RoomSong::lengthMs),      //
      json::field("title", &RoomSong::title));
  return record;
}

const json::Record<RoomState>& json_record(json::As<RoomState>) {
  static const json::Record<RoomState> record("RoomState",  //
      json::field("declined", &RoomState::declined),       //
      json::field("line", &RoomState::line),               //
      json::field("name", &RoomState::name),               //
      json::field("next", &RoomState::next),               //
      json::field("rules", &RoomState::rules),             //
      json::field("singing", &RoomState::singing),         //
      json::field("song", &RoomState::song),               //
      json::field("wishes", &RoomState::wishes));
  return record;
}

json::Value lyric_word_value(const LyricWord& word) { return json::to_value(word); }
json::Value lyric_line_value(const LyricLine& line) { return json::to_value(line); }

// The result holds exactly one key, which tells the reader the kind of answer: a search that found
// nothing gives {"hits":[]}, not a problem.
json::Value guest_answer_value(const GuestAnswer& answer) {
  json::Value v = json::Value::object();
  if (const auto* hits = std::get_if<std::vector<Wish>>(&answer.answer)) {
    v.set("hits", json::to_value(*hits));
  } else if (const auto* took = std::get_if<GuestAnswer::Took>(&answer.answer)) {
    v.set("took", *took == GuestAnswer::Took::Wish ? "wish" : "line");
  } else {
    v.set("problem", word(std::get<GuestProblem>(answer.answer)));
  }
  return v;
}

std::string room_open_message(std::string_view name, bool photos) {
  json::Value v = json::Value::object();
  v.set("name", name);
  v.set("photos", photos);
  return message(std::move(v), "open");
}

std::string room_close_message(const Recap& recap) {
  json::Value v = json::Value::object();
  v.set("recap", json::to_value(recap));
  return message(std::move(v), "close");
}

std::string room_state_message(const RoomState& state) {
  json::Value v = json::Value::object();
  v.set("state", json::to_value(state));
  return message(std::move(v), "state");
}

// The version sits inside the "text" object beside the lines, whereas a clock message carries its
// version at the top level.
std::string room_text_message(const std::vector<LyricLine>& lines, std::uint64_t version) {
  json::Value list = json::Value::array();
  for (const LyricLine& line : lines) list.push(lyric_line_value(line));
  json::Value text = json::Value::object();
  text.set("lines", std::move(list));
  text.set("version", version);
  json::Value v = json::Value::object();
  v.set("text", std::move(text));
  return message(std::move(v), "text");
}

std::string room_clock_message(double ms, bool playing, float speed, std::uint64_t version) {
  json::Value v = json::Value::object();
  v.set("ms", ms);
  v.set("playing", playing);
  // Widening keeps the float's exact value, so 0.9f is written as 0.8999999761581421, not as 0.9.
  v.set("speed", static_cast<double>(speed));
  v.set("version", version);
  return message(std::move(v), "clock");
}

std::string room_remove_message(std::uint32_t guest) {
  json::Value v = json::Value::object();
  v.set("guest", guest);
  return message(std::move(v), "remove");
}

std::string room_hide_message(std::uint32_t photo) {
  json::Value v = json::Value::object();
  v.set("photo", photo);
  return message(std::move(v), "hide");
}

std::string room_answer_message(const GuestAnswer& answer, std::uint64_t ask, std::uint32_t guest) {
  json::Value v = json::Value::object();
  v.set("answer", guest_answer_value(answer));
  v.set("ask", ask);
  v.set("guest", guest);
  return message(std::move(v), "answer");
}

std::string room_rules_message(bool photos) {
  json::Value v = json::Value::object();
  v.set("photos", photos);
  return message(std::move(v), "rules");
}

}  // namespace lvx
