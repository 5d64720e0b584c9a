/*
 * Turns what a failed answer carried into one SpotifyError, with no state and no I/O. The seconds
 * that retry_after_seconds reads fit the retry_after argument of web_api_failure, which uses 5
 * when there are none; token_failure has rules of its own for the accounts service. Statuses
 * without a rule end in refused_text.
 */
#include "spotify/failures.h"

#include <limits>

#include "common/text.h"

namespace lvx {
namespace {

// An empty detail leaves "400 " with a trailing space, which the trim turns into "400".
std::string refused_text(std::uint16_t status, std::string_view detail) {
  std::string text = std::to_string(status);
  text += ' ';
  text += detail;
  return std::string(trim_white_space(text));
}

}  // namespace

std::optional<std::uint64_t> retry_after_seconds(std::optional<std::string_view> value) {
  if (!value || value->empty()) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!((byte >= 0x20 && byte <= 0x7E) || byte == '\t')) return std::nullopt;
  }
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so the sum cannot wrap. At seconds = 1844674407370955161 a last
    // digit of 5 reaches the 64-bit maximum and passes; 6 is rejected.
    if (seconds > (kMax - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

SpotifyError web_api_failure(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                             std::optional<std::string_view> reason, std::optional<std::string_view> message) {
  using Code = SpotifyError::Code;
  if (reason == "NO_ACTIVE_DEVICE") return SpotifyError::of(Code::NoDevice);
  // Must come before the 429 test: a used-up quota also arrives as 429 and would otherwise become
  // a short wait.
  if (reason == "QUOTA_EXCEEDED") return SpotifyError::of(Code::QuotaUsedUp);
  if (status == 401) return SpotifyError::of(Code::NotSignedIn);
  if (status == 429) return SpotifyError::wait(retry_after.value_or(5));
  if (status >= 500 && status <= 599) return SpotifyError::of(Code::Unreachable);
  std::string_view detail;
  if (message) {
    detail = *message;
  } else if (reason) {
    detail = *reason;
  }
  return SpotifyError::refused(refused_text(status, detail));
}

SpotifyError token_failure(std::uint16_t status, std::string_view error_code) {
  using Code = SpotifyError::Code;
  if (error_code == "invalid_client") return SpotifyError::of(Code::UnknownClientId);
  if (error_code == "invalid_grant") return SpotifyError::of(Code::NotSignedIn);
  if (status == 429 || (status >= 500 && status <= 599)) return SpotifyError::of(Code::Unreachable);
  return SpotifyError::refused(refused_text(status, error_code));
}

}  // namespace lvx
