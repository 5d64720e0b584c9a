#pragma once
// The room's plain HTTP calls beside the link: its photo list, one photo, and closing the
// room with the party's recap. Each call blocks until it has an answer and retries nothing;
// the agent may be shared by threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/http.h"
#include "common/json_value.h"
#include "common/result.h"
#include "guests/messages.h"

namespace lvx {

// What one call needs to know of the room; lent by the caller for the call.
struct RoomAddress {
  std::string_view base;  // scheme, host and optional port, no trailing slash
  std::string_view room;  // the party's room code
  std::string_view key;   // the host key, sent as a bearer credential
};

// The one HTTP client of all room calls, and the bound of each call.
struct RoomAgent {
  std::shared_ptr<HttpClient> client;
  Millis timeout{20'000};
};

inline constexpr std::size_t kMaxPhotoBytes = 2'000'000;

// The agent on the real client; servers are checked against the system's trusted roots
// unless the options name a CA file (tests).
RoomAgent room_agent(CurlHttpClientOptions options = {});

// The room's photo list; nothing when the room is gone (410).
Result<std::optional<List>> room_photos(const RoomAgent& agent, const RoomAddress& room);
// One photo's bytes as the room sends them, at most 2,000,000.
Result<std::string> room_photo(const RoomAgent& agent, const RoomAddress& room, std::uint32_t photo);
// Closes the room with `recap` as its body.
Status close_room(const RoomAgent& agent, const RoomAddress& room, const json::Value& recap);

// The body of close_room: the value as indented JSON text, members in their order.
std::string json_body(const json::Value& value);

}  // namespace lvx
