#pragma once
// What the guests' room says to the host: the messages of its WebSocket link and the
// body of its photo list. Decoding is pure and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace lvx {

// A guest's reaction; the same words are the payload of the pages' "reaction" event.
enum class ReactionKind { clap, fire, heart, mic };

// "clap", "fire", "heart", "mic".
std::string_view reaction_kind_name(ReactionKind kind);

struct Guest {
  std::uint32_t id = 0;
  std::string name;
  bool here = false;  // the guest's phone is connected to the room now

  friend bool operator==(const Guest&, const Guest&) = default;
};

struct Photo {
  std::uint32_t id = 0;
  std::uint32_t guest = 0;  // who shared it
  std::string name;         // the sharing guest's name
  bool me = false;          // passed through to the doors view as the room reports it

  friend bool operator==(const Photo&, const Photo&) = default;
};

// The body of the room's photo-list answer.
struct List {
  std::vector<Photo> photos;

  friend bool operator==(const List&, const List&) = default;
};

// One message from the room. The alternatives keep the order of their "type" names:
// guests, photos, over, again, search, wish, vote, drop, leave, react.
struct FromRoom {
  // The room's whole guest list; it replaces the host's.
  struct Guests {
    std::vector<Guest> guests;
    friend bool operator==(const Guests&, const Guests&) = default;
  };
  // The room's whole photo list; it replaces the host's.
  struct Photos {
    std::vector<Photo> photos;
    friend bool operator==(const Photos&, const Photos&) = default;
  };
  // The room has ended. The link also delivers it when the room closes with code 4000.
  struct Over {
    friend bool operator==(const Over&, const Over&) = default;
  };
  // The link is (re)connected: the host sends its state anew. Delivered by the link itself.
  struct Again {
    friend bool operator==(const Again&, const Again&) = default;
  };
  struct Search {
    std::uint32_t guest = 0;
    std::uint64_t ask = 0;  // echoed back in the host's answer
    std::string words;
    friend bool operator==(const Search&, const Search&) = default;
  };
  struct Wish {
    std::uint32_t guest = 0;
    std::string name;  // the singer name for the song
    std::uint64_t ask = 0;
    std::string uri;  // a "spotify:track:" link
    friend bool operator==(const Wish&, const Wish&) = default;
  };
  struct Vote {
    std::uint32_t guest = 0;
    std::uint64_t wish = 0;
    bool on = false;  // becomes a fan (true) or stops being one
    friend bool operator==(const Vote&, const Vote&) = default;
  };
  struct Drop {
    std::uint32_t guest = 0;
    std::uint64_t wish = 0;
    friend bool operator==(const Drop&, const Drop&) = default;
  };
  struct Leave {
    std::uint32_t guest = 0;
    std::uint64_t entry = 0;  // a line entry's id
    friend bool operator==(const Leave&, const Leave&) = default;
  };
  struct React {
    ReactionKind kind = ReactionKind::clap;
    friend bool operator==(const React&, const React&) = default;
  };

  using Value = std::variant<Guests, Photos, Over, Again, Search, Wish, Vote, Drop, Leave, React>;
  Value value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const FromRoom&, const FromRoom&) = default;
};

// The JSON descriptions of the room's records, beside their types so that every reader
// and writer of them finds the same ones. (ReactionKind's words are read by the decoder
// itself: the records' own description of them lives with the records.)
inline const auto& json_record(json::As<Guest>) {
  static const json::Record<Guest> record("Guest", json::field("id", &Guest::id), json::field("name", &Guest::name),
                                          json::field("here", &Guest::here));
  return record;
}
inline const auto& json_record(json::As<Photo>) {
  static const json::Record<Photo> record("Photo", json::field("id", &Photo::id), json::field("guest", &Photo::guest),
                                          json::field("name", &Photo::name), json::field("me", &Photo::me));
  return record;
}
inline const auto& json_record(json::As<List>) {
  static const json::Record<List> record("List", json::field("photos", &List::photos));
  return record;
}

// The "type" word of a message.
std::string_view from_room_type(const FromRoom& message);

// One text message of the room, decoded strictly. The error names the fault and, for a
// fault in the JSON text itself, its line and column.
Result<FromRoom> parse_from_room(std::string_view text);

// The body of a successful photo-list answer.
Result<List> read_photo_list(std::string_view body);

}  // namespace lvx
