#pragma once
// The few Unicode operations the lyric readers and the cache key need.

#include <string>
#include <string_view>

namespace lvx::lyrics_text {

// Strips Unicode white space (the White_Space property) from both ends; bytes that are not
// valid UTF-8 count as text.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
bool starts_with_white_space(std::string_view text);

// Full Unicode lower-casing in the root locale (final sigma included).
std::string lower(std::string_view text);

}  // namespace lvx::lyrics_text
