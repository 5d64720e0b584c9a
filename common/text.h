#pragma once
// Unicode text helpers on UTF-8 (ICU). Lower-casing is the full case mapping of the root
// locale, so the result is the same on every machine whatever the process locale.
//
// Ill-formed UTF-8 is never cut apart: each maximal ill-formed subsequence counts as one
// code point, is never white space, and is kept as it is.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lvx {

bool is_valid_utf8(std::string_view bytes);

// Full lower-casing: "İ" becomes "i̇" (two code points), "ẞ" becomes "ß", and a final
// capital sigma becomes "ς".
std::string to_lower(std::string_view text);

// The Unicode White_Space property: blanks, tabs, line ends, no-break and ideographic
// spaces; not the zero-width space.
bool is_white_space(char32_t code_point);

// The pieces between runs of white space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view text);
// Without white space at either end.
std::string_view trim_white_space(std::string_view text);

std::size_t code_point_count(std::string_view text);
// The first `count` code points (all of the text when it is shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);
// The longest prefix of whole code points that fits in `max_bytes`.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

// A text from outside made safe for one log line: control characters (C0, DEL, C1) and
// ill-formed bytes written as escapes ("\n", "\r", "\t", "\x1b", "\u0085"), and cut after
// its first `max_chars` characters with the number of characters left out
// ("… (1234 more characters)").
std::string loggable(std::string_view text, std::size_t max_chars);

}  // namespace lvx
