#pragma once
// The room's plain HTTP calls beside the link: its photo list, one photo, and closing the
// room with the party's recap. Each call blocks until it has an answer and retries nothing.

#include <string_view>

namespace lvx {

// What one call needs to know of the room; lent by the caller for the call.
struct RoomAddress {
  std::string_view base;  // scheme, host and optional port, no trailing slash
  std::string_view room;  // the party's room code
  std::string_view key;   // the host key, sent as a bearer credential
};

}  // namespace lvx
