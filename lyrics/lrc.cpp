#include "lyrics/lrc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "lyrics/unicode.h"

namespace lvx {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// An optional plus sign and one or more digits, at most 600.
std::optional<std::uint32_t> read_minutes(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Leading zeros keep the value small; anything past the limit fails at once.
    if (value > 600) return std::nullopt;
  }
  return value;
}

// The power of ten of the first significant digit of a checked decimal text; every digit
// of it zero counts as small.
long decimal_magnitude(std::string_view text) {
  long leading = 0;  // position of the first significant digit relative to the point
  bool found = false;
  long int_digits = 0;
  std::size_t i = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (found) {
      ++int_digits;
    } else if (text[i] != '0') {
      found = true;
      int_digits = 1;
    }
  }
  long zeros = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (found) continue;
      if (text[i] != '0') {
        found = true;
      } else {
        ++zeros;
      }
    }
  }
  if (!found) return -1;
  leading = int_digits > 0 ? int_digits - 1 : -zeros - 1;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
    for (; i < text.size(); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000L);
    if (minus) exponent = -exponent;
  }
  return leading + exponent;
}

// A decimal float (optional sign, digits with an optional point, optional exponent) or
// inf, infinity, nan in any case.
std::optional<double> read_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (iequals(text, "inf") || iequals(text, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (iequals(text, "nan")) return std::nan("");
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const auto got = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (got.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: only the sign of the decimal magnitude matters,
    // a tiny value reads as zero and a huge one as an infinity.
    value = decimal_magnitude(text) < 0 ? 0.0 : HUGE_VAL;
  } else if (got.ec != std::errc() || got.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::uint32_t> read_tag(std::string_view tag) {
  const std::size_t colon = tag.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto minutes = read_minutes(lyrics_text::trim(tag.substr(0, colon)));
  if (!minutes) return std::nullopt;
  const auto seconds = read_float(lyrics_text::trim(tag.substr(colon + 1)));
  if (!seconds || !(*seconds >= 0.0 && *seconds < 60.0)) return std::nullopt;
  const double ms = std::round(*seconds * 1000.0);
  const std::uint32_t millis = ms >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(ms);
  return *minutes * 60'000u + millis;
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < kMaxTextLines) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::vector<LyricLine> parse_synced_line(std::string_view line) {
  std::string_view rest = lyrics_text::trim(line);
  std::vector<std::uint32_t> times;
  while (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']', 1);
    if (close == std::string_view::npos) break;
    const auto time = read_tag(rest.substr(1, close - 1));
    if (!time) break;
    times.push_back(*time);
    rest = lyrics_text::trim_start(rest.substr(close + 1));
  }
  std::vector<LyricLine> out;
  out.reserve(times.size());
  for (std::uint32_t t : times) out.push_back(LyricLine{t, std::nullopt, std::string(rest), {}});
  return out;
}

std::vector<LyricLine> lrc_lines(std::string_view text) {
  std::vector<LyricLine> out;
  for (std::string_view line : text_lines(text)) {
    auto parsed = parse_synced_line(line);
    std::move(parsed.begin(), parsed.end(), std::back_inserter(out));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const LyricLine& a, const LyricLine& b) { return a.start_ms < b.start_ms; });
  return out;
}

}  // namespace lvx
