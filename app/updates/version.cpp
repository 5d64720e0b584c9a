/*
 * Turns version text into a SemVer, ranks two of them, and looks for a version named inside free
 * text. parse_version cuts off build metadata, then the pre-release, and wants exactly three
 * numbers in what is left. compare_versions leans on those checks: it compares numeric identifiers
 * as strings, which is right only while they have no leading zeros. A SemVer filled in by hand has
 * to keep the same rule.
 */
#include "app/updates/version.h"

#include <charconv>
#include <optional>

namespace lvx {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty string as well, so callers rule out emptiness first.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Gives nothing for empty text, a non-digit, a leading zero ("01", though "0" passes) or a value
// above 18446744073709551615, which from_chars reports through ec.
std::optional<std::uint64_t> numeric(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty parts: "" gives one empty part and "a..b" gives three, which is how
// valid_identifiers gets to refuse them. The parts are views into the caller's text and must not
// outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

bool valid_identifiers(const std::vector<std::string_view>& ids) {
  for (auto id : ids) {
    if (id.empty()) return false;
    for (char c : id) {
      if (!is_identifier_char(c)) return false;
    }
  }
  return true;
}

}  // namespace

Result<SemVer> parse_version(std::string_view text) {
  const Error bad("\"" + std::string(text) + "\" is not a semantic version");
  std::string_view rest = text;
  // Build metadata goes first because it may hold a dash: in "1.0.0+0001.exp-1" the dash would
  // otherwise start a pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(split_dots(rest.substr(plus + 1)))) return bad;
    rest = rest.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // Only the first dash separates, so "1.0.0-x-y.7" has the pre-release "x-y.7". has_pre tells
  // "1.0.0-", which is refused, from "1.0.0".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    has_pre = true;
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return bad;
  const auto major = numeric(core[0]);
  const auto minor = numeric(core[1]);
  const auto patch = numeric(core[2]);
  if (!major || !minor || !patch) return bad;
  SemVer out{*major, *minor, *patch, {}};
  if (has_pre) {
    const auto ids = split_dots(pre);
    if (!valid_identifiers(ids)) return bad;
    for (auto id : ids) {
      if (all_digits(id) && !numeric(id)) return bad;  // a leading zero, or too large
      out.pre_release.emplace_back(id);
    }
  }
  return out;
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // Compares two bools, and true is the greater, so the side without a pre-release ranks higher;
    // two plain releases are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_num = all_digits(x);
    const bool y_num = all_digits(y);
    if (x_num && y_num) {
      // Both were checked to fit 64 bits; without leading zeros the longer is larger.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (x_num != y_num) {
      // A numeric identifier ranks below one with letters or dashes: "9" comes before "a".
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the shorter list ranks lower: "alpha" before
  // "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

bool names_version(std::string_view text, std::string_view version) {
  // find would match an empty version at position 0, so it is refused up front.
  if (version.empty()) return false;
  const auto part_of_word = [](char c) {
    return is_identifier_char(c) || c == '.' || c == '+' || c == '_';
  };
  // A match inside a longer word does not end the search, as a later one may stand alone.
  for (std::size_t at = text.find(version); at != std::string_view::npos; at = text.find(version, at + 1)) {
    const bool starts = at == 0 || !part_of_word(text[at - 1]);
    const std::size_t end = at + version.size();
    const bool ends = end == text.size() || !part_of_word(text[end]);
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace lvx
