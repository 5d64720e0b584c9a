// Any bytes from the room: the decoders must answer with a value or an error, never crash,
// and a message that decodes must name one of the ten types.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "guests/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto message = lvx::parse_from_room(text); message.ok()) {
    if (lvx::from_room_type(*message).empty()) std::abort();
  } else if (message.error().text().empty()) {
    std::abort();
  }
  (void)lvx::read_photo_list(text);
  return 0;
}
