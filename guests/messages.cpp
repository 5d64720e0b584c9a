/*
 * Turns a reaction kind or a room message into its wire word; both return views of string
 * literals, which stay valid for the whole run.
 */
#include "guests/messages.h"

namespace lvx {

std::string_view reaction_kind_name(ReactionKind kind) {
  switch (kind) {
    case ReactionKind::clap: return "clap";
    case ReactionKind::fire: return "fire";
    case ReactionKind::heart: return "heart";
    case ReactionKind::mic: return "mic";
  }
  return "clap";
}

std::string_view from_room_type(const FromRoom& message) {
  // Indexed by the variant's alternative, so the order must match Value: Vote is alternative 6 and
  // gives "vote".
  static constexpr std::string_view kNames[] = {"guests", "photos", "over", "again", "search",
                                                "wish",   "vote",   "drop", "leave", "react"};
  return kNames[message.value.index()];
}

}  // namespace lvx

namespace lvx {
// TEMPORARY until the JSON reader lands.
Result<FromRoom> parse_from_room(std::string_view) { return Error("cannot read the room's messages yet"); }
Result<List> read_photo_list(std::string_view) { return Error("cannot read the room's messages yet"); }
}  // namespace lvx
