#pragma once
// The running program's version and semantic-version precedence for release checks.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lvx {

// The version this program reports everywhere: the snapshot, the backup folder, the
// User-Agent of its requests.
inline constexpr std::string_view kProgramVersion = "0.4.0";
inline constexpr std::string_view kUpdateUserAgent = "LorvaneVudev/0.4.0";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; build metadata is dropped
};

// Semantic versioning 2.0.0, strictly: no leading zeros, no "v" prefix.
Result<SemVer> parse_version(std::string_view text);

// Precedence: a pre-release ranks below its release; build metadata does not count.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

// Whether the text names the version as a whole word: the characters either side of it
// are not letters, digits, ".", "-", "+" or "_", so "0.5.0" is not named by "0.5.0-rc.1"
// nor by "10.5.0".
bool names_version(std::string_view text, std::string_view version);

}  // namespace lvx
