/*
 * Feeds the same bytes to the search-answer and single-entry readers and aborts when an accepted
 * answer yields lines that break check_lines.
 */
#include <cstdint>
#include <string_view>

#include "lyrics/answer.h"
#include "lyrics/fuzz/check_lines.h"
#include "lyrics/rich.h"
#include "lyrics/service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto entries = lvx::lyrics_api::read_search_answer(body); entries.ok()) {
    // Must come before pick_entry, which takes the entries by move.
    for (const auto& e : entries.value()) lvx::check_lines(lvx::lyrics_from_entry(e));
    const auto picked = lvx::pick_entry(std::move(entries).value(), 215.0);
    // Synced lyrics promise at least one line.
    if (auto* s = std::get_if<lvx::SyncedLyrics>(&picked); s && s->lines.empty()) std::abort();
  }
  if (auto entry = lvx::lyrics_api::read_get_answer(body); entry.ok()) {
    lvx::check_lines(lvx::lyrics_from_entry(entry.value()));
  }
  return 0;
}
