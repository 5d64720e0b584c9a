// Feeds arbitrary bytes to what reads text from outside: the first line of a request to
// the sign-in listener (any local program can connect) and a pasted track link. Neither
// may crash, and only a GET of the callback with this sign-in's state may end the wait.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "spotify/api/spotify_api.h"
#include "spotify/loopback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto verdict = lvx::classify_first_line(text, "state-1");
  if (verdict.kind != lvx::RedirectVerdict::Kind::NotHere && !text.starts_with("GET ")) std::abort();
  (void)lvx::query_value(text, "code");
  (void)lvx::parse_request_target(text);
  if (const auto id = lvx::parse_track_link(text); id && !lvx::is_track_id(*id)) std::abort();
  return 0;
}
