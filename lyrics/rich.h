#pragma once
// The rich lyric file: a YAML document with a start and an optional end per line and a
// start per word. Read with libyaml's event parser under strict limits, since it comes from
// outside: no aliases, bounded nesting and size. Nothing here fails outward.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lyrics/answer.h"
#include "lyrics/lyrics.h"

namespace lvx {

struct RichWord {
  std::string text;
  std::uint32_t start_ms = 0;
};

struct RichLine {
  std::optional<std::string> text;
  std::optional<std::uint32_t> start_ms;
  std::optional<std::uint32_t> end_ms;
  std::vector<RichWord> words;
};

// Only the first this many entries of `lines` are used (the rest must still read).
inline constexpr std::size_t kMaxRichLines = 1000;
// Larger documents are not read at all.
inline constexpr std::size_t kMaxRichBytes = 2 * 1024 * 1024;
// Mappings and sequences nested deeper than this make the document unreadable.
inline constexpr int kMaxRichDepth = 32;

// The first kMaxRichLines entries of `lines` (entries without keys included, as lines
// without a start), or nothing when the document is unreadable.
std::optional<std::vector<RichLine>> read_rich(std::string_view yaml);

// The words fitted to the line's trimmed text, or none when they do not fit it.
std::vector<LyricWord> align_words(std::vector<RichWord>&& words, std::string_view text);

// The synced lines of one answer: its rich lines when at least one has timed words, else
// the lines of its LRC text; empty when neither gives any.
std::vector<LyricLine> lyrics_from_entry(const lyrics_api::Entry& entry);

}  // namespace lvx
