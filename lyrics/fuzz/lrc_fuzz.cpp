/*
 * Feeds raw bytes to the LRC reader and checks its lines.
 */
#include <cstdint>
#include <string_view>

#include "lyrics/fuzz/check_lines.h"
#include "lyrics/lrc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = lvx::lrc_lines(text);
  lvx::check_lines(lines);
  for (const auto& line : lines) {
    // 600 minutes plus seconds rounded up to 60 give 36'060'000.
    if (line.start_ms > 36'060'000u || line.end_ms || !line.words.empty()) std::abort();
  }
  return 0;
}
