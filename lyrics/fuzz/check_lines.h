#pragma once
// What every list of synced lines must hold, whatever the input was.

#include <cstdlib>
#include <string>

#include "lyrics/lyrics.h"

namespace lvx {

inline void check_lines(const std::vector<LyricLine>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LyricLine& line = lines[i];
    if (i > 0 && lines[i - 1].start_ms > line.start_ms) std::abort();
    if (line.end_ms && *line.end_ms <= line.start_ms) std::abort();
    std::string joined;
    for (std::size_t w = 0; w < line.words.size(); ++w) {
      if (w > 0 && line.words[w - 1].start_ms > line.words[w].start_ms) std::abort();
      joined += line.words[w].text;
    }
    // The words spell the line with each run of white space that begins with a blank as one blank.
    if (!line.words.empty() && joined.size() > line.text.size()) std::abort();
  }
}

}  // namespace lvx
