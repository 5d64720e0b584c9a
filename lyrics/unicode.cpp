/*
 * Strips leading white space from UTF-8 text, one code point at a time, and returns a view into
 * the caller's bytes.
 */
#include "lyrics/unicode.h"

#include <unicode/utf8.h>

namespace lvx::lyrics_text {

std::string_view trim_start(std::string_view text) {
  std::int32_t i = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  while (i < size) {
    std::int32_t next = i;
    UChar32 c = 0;
    U8_NEXT(bytes, next, size, c);
    // U8_NEXT yields a negative value for ill-formed bytes, so trimming stops in front of them.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    i = next;
  }
  return text.substr(static_cast<std::size_t>(i));
}

}  // namespace lvx::lyrics_text
