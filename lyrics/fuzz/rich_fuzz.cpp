/*
 * Feeds raw bytes in as an entry's rich lyric file, with valid LRC text beside it, and checks the
 * line limit and the resulting lines.
 */
#include <cstdint>
#include <string>

#include "lyrics/fuzz/check_lines.h"
#include "lyrics/rich.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lvx::lyrics_api::Entry entry;
  entry.lyricsfile = std::string(reinterpret_cast<const char*>(data), size);
  entry.syncedLyrics = "[00:01.00]fallback";
  if (auto doc = lvx::read_rich(*entry.lyricsfile); doc && doc->size() > lvx::kMaxRichLines) std::abort();
  lvx::check_lines(lvx::lyrics_from_entry(entry));
  return 0;
}
