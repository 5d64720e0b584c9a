/*
 * Walks UTF-8 one code point at a time and builds its checks, splitting, trimming, cutting and log
 * escaping on that single step; lower-casing goes to ICU. Ill-formed bytes do not stop a walk:
 * they come back as a negative value and the position still moves on. The functions that return
 * views point into the caller's text, which must outlive them.
 */
#include "common/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace lvx {
namespace {

// The code point at `pos` (negative when ill-formed) and `pos` moved past it. A code
// point takes at most four bytes, so decoding a window of four keeps ICU's 32-bit
// indices small whatever the text's length.
UChar32 next(std::string_view text, std::size_t& pos) {
  // Callers make sure that pos is below the size, since U8_NEXT reads a byte even from an empty
  // window.
  const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - pos));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data() + pos), i, window, c);
  pos += static_cast<std::size_t>(i);
  return c;
}

// Ill-formed input is negative and counts as not white, so splitting and trimming keep it.
bool white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (next(bytes, i) < 0) return false;
  }
  return true;
}

std::string to_lower(std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale; a null locale would mean the process's default.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                            nullptr, status);
  // If ICU fails, the text is returned unchanged rather than a partly written result.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

bool is_white_space(char32_t code_point) { return white(static_cast<UChar32>(code_point)); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_piece = false;
  while (i < text.size()) {
    const auto at = i;
    const bool is_space = white(next(text, i));
    if (is_space && in_piece) {
      pieces.push_back(text.substr(start, at - start));
      in_piece = false;
    } else if (!is_space && !in_piece) {
      start = at;
      in_piece = true;
    }
  }
  // A piece that runs to the end of the text has no white space after it to close it.
  if (in_piece) pieces.push_back(text.substr(start));
  return pieces;
}

std::string_view trim_white_space(std::string_view text) {
  // The size stands for "nothing found yet". For "  ab " first becomes 2 and end 4, which gives
  // "ab"; white space inside is kept, since end follows the last non-white code point.
  std::size_t first = text.size();
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto at = i;
    if (!white(next(text, i))) {
      if (first == text.size()) first = at;
      end = i;
    }
  }
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, end - first);
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    next(text, i);
    // An ill-formed sequence counts as one, just as loggable counts it against its limit.
    ++count;
  }
  return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) next(text, i);
  return text.substr(0, i);
}

std::string loggable(std::string_view text, std::size_t max_chars) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(text.size(), max_chars * 4) + 32);
  std::size_t shown = 0;
  std::size_t i = 0;
  auto hex_byte = [&](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  while (i < text.size() && shown < max_chars) {
    const std::size_t at = i;
    const UChar32 c = next(text, i);
    // The limit counts code points read, not characters written: a line feed uses one but puts out
    // two.
    ++shown;
    if (c < 0) {
      for (std::size_t b = at; b < i; ++b) hex_byte(static_cast<unsigned char>(text[b]));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      hex_byte(static_cast<unsigned char>(c));
    } else if (c >= 0x80 && c <= 0x9f) {
      out += "\\u00";
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else {
      out.append(text.substr(at, i - at));
    }
  }
  if (i < text.size()) {
    out += "\u2026 (";
    out += std::to_string(code_point_count(text.substr(i)));
    out += " more characters)";
  }
  return out;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t i = 0;
  std::size_t fits = 0;
  while (i < text.size()) {
    next(text, i);
    // The cut stays at the last whole code point: a one-byte letter followed by a two-byte one,
    // limited to 2 bytes, gives only the first.
    if (i > max_bytes) break;
    fits = i;
  }
  return text.substr(0, fits);
}

}  // namespace lvx
