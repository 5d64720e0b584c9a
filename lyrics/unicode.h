#pragma once
// The text operations of the lyric readers and the cache key, on the shared Unicode helpers.

#include <string>
#include <string_view>

#include "common/text.h"

namespace lvx::lyrics_text {

// Without Unicode white space at either end.
inline std::string_view trim(std::string_view text) { return trim_white_space(text); }
// Without Unicode white space at the start; ill-formed bytes count as text.
std::string_view trim_start(std::string_view text);
// Full Unicode lower case in the root locale.
inline std::string lower(std::string_view text) { return to_lower(text); }

}  // namespace lvx::lyrics_text
