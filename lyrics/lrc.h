#pragma once
// Timed lines from LRC text: each line begins with one or more [minutes:seconds] tags.
// Header tags and lines without a valid leading tag are ignored; nothing here fails.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lyrics/lyrics.h"

namespace lvx {

// At most this many text lines of an answer's text are read.
inline constexpr std::size_t kMaxTextLines = 1000;

// Splits at line feeds (a carriage return right before one belongs to the line ending);
// a final line feed starts no empty line. At most kMaxTextLines lines.
std::vector<std::string_view> text_lines(std::string_view text);

// The lines of one LRC text line, one per valid leading time tag, in tag order.
std::vector<LyricLine> parse_synced_line(std::string_view line);

// Every timed line of the text, sorted by start (equal starts keep text and tag order).
std::vector<LyricLine> lrc_lines(std::string_view text);

}  // namespace lvx
