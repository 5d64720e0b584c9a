/*
 * Tables of inputs and expected results pin down how failures of the Spotify services are read and
 * which device is picked for playback. Each test walks its table in one loop with non-fatal checks
 * and prints the row's input or label, so a single run reports each row that differs. The
 * functions under test take plain values, so no server or player is involved. Where two signals
 * disagree, such as a reason and a status, a row holding both shows which one wins.
 */
#include "spotify/failures.h"

#include <gtest/gtest.h>

#include "spotify/devices.h"

namespace lvx {
namespace {

using Code = SpotifyError::Code;

// Digits with at most one leading plus are accepted, and nothing around them. 18446744073709551615
// is the largest unsigned 64-bit value and must come through; one more gives nothing rather than
// wrapping round to 0. A date, which HTTP also allows for this header, counts as no value.
TEST(RetryAfter, OnlyPlainWholeSeconds) {
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {"120", 120},
      {"+120", 120},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {" 30", std::nullopt},
      {"30 ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"3\x80", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, seconds] : cases) {
    std::optional<std::string_view> view;
    // The view is set only for a present value, which keeps an absent header apart from an empty
    // one. It points into the table row, which outlives the call.
    if (value) view = *value;
    EXPECT_EQ(retry_after_seconds(view), seconds) << value.value_or("(absent)");
  }
}

// NO_ACTIVE_DEVICE wins over 404 and 401, and QUOTA_EXCEEDED over a 429 with its 30 seconds.
// PREMIUM_REQUIRED has no such rank: at 599 the status decides, and at 403 it serves only as text.
TEST(WebApiFailure, ReasonBeforeStatusThenStatus) {
  struct Case {
    std::uint16_t status;
    std::optional<std::uint64_t> retry_after;
    std::optional<std::string> reason;
    std::optional<std::string> message;
    SpotifyError expected;
  };
  // A refusal's text is the status, then the message, or the reason if there is no message. Only
  // its end is trimmed: "400", a joining blank and "  padded \n" give "400   padded". A 429
  // without a retry time becomes a wait of 5 seconds, and 600 lies just beyond the statuses read
  // as Unreachable.
  const Case cases[] = {
      {404, std::nullopt, "NO_ACTIVE_DEVICE", "Player command failed", SpotifyError::of(Code::NoDevice)},
      {401, std::nullopt, "NO_ACTIVE_DEVICE", std::nullopt, SpotifyError::of(Code::NoDevice)},
      {429, 30, "QUOTA_EXCEEDED", std::nullopt, SpotifyError::of(Code::QuotaUsedUp)},
      {401, std::nullopt, std::nullopt, "The access token expired", SpotifyError::of(Code::NotSignedIn)},
      {429, 30, std::nullopt, std::nullopt, SpotifyError::wait(30)},
      {429, std::nullopt, std::nullopt, std::nullopt, SpotifyError::wait(5)},
      {500, std::nullopt, std::nullopt, "boom", SpotifyError::of(Code::Unreachable)},
      {502, std::nullopt, std::nullopt, std::nullopt, SpotifyError::of(Code::Unreachable)},
      {599, std::nullopt, "PREMIUM_REQUIRED", std::nullopt, SpotifyError::of(Code::Unreachable)},
      {404, std::nullopt, std::nullopt, "Not found.", SpotifyError::refused("404 Not found.")},
      {403, std::nullopt, "PREMIUM_REQUIRED", std::nullopt, SpotifyError::refused("403 PREMIUM_REQUIRED")},
      {403, std::nullopt, "PREMIUM_REQUIRED", "Premium required", SpotifyError::refused("403 Premium required")},
      {403, std::nullopt, std::nullopt, std::nullopt, SpotifyError::refused("403")},
      {400, std::nullopt, std::nullopt, "  padded \n", SpotifyError::refused("400   padded")},
      {600, std::nullopt, std::nullopt, std::nullopt, SpotifyError::refused("600")},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> reason, message;
    if (c.reason) reason = *c.reason;
    if (c.message) message = *c.message;
    EXPECT_EQ(web_api_failure(c.status, c.retry_after, reason, message), c.expected)
        << c.status << " " << c.reason.value_or("-") << " " << c.message.value_or("-");
  }
}

// invalid_client and invalid_grant keep their meaning under 503 as under 400. Otherwise 429 is
// Unreachable here, while web_api_failure turns it into a wait. An empty code adds nothing to a
// refusal, not even a blank.
TEST(TokenFailure, ErrorCodeBeforeStatus) {
  const std::tuple<std::uint16_t, std::string, SpotifyError> cases[] = {
      {400, "invalid_client", SpotifyError::of(Code::UnknownClientId)},
      {503, "invalid_client", SpotifyError::of(Code::UnknownClientId)},
      {400, "invalid_grant", SpotifyError::of(Code::NotSignedIn)},
      {503, "invalid_grant", SpotifyError::of(Code::NotSignedIn)},
      {429, "", SpotifyError::of(Code::Unreachable)},
      {500, "server_error", SpotifyError::of(Code::Unreachable)},
      {503, "", SpotifyError::of(Code::Unreachable)},
      {400, "", SpotifyError::refused("400")},
      {400, "invalid_request", SpotifyError::refused("400 invalid_request")},
      {201, "", SpotifyError::refused("201")},
  };
  for (const auto& [status, code, expected] : cases) {
    EXPECT_EQ(token_failure(status, code), expected) << status << " " << code;
  }
}

// Restricted devices and other types drop out first, so a restricted one beside den leaves den as
// the single computer. Among the rest the first with this computer's name wins, and without a
// match a lone one is taken. The id is looked at last: a named device without one gives nothing
// instead of falling back to den.
TEST(ChooseDevice, ThisComputerAmongTheDevices) {
  const Player phone{"p1", "Pocket", "Smartphone", false};
  const Player den{"c1", "den-pc", "Computer", false};
  const Player stage{"c2", "STAGE", "computer", false};
  const Player restricted_stage{"c3", "stage", "Computer", true};
  const Player null_id{std::nullopt, "Stage", "COMPUTER", false};
  const Player long_type{"c4", "stage", "computers", false};
  struct Case {
    const char* what;
    std::vector<Player> devices;
    std::string computer;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the only computer, named otherwise", {phone, den}, "stage", "c1"},
      {"named like this computer, other case, anywhere", {den, phone, stage}, "Stage", "c2"},
      {"two computers, neither named", {den, stage}, "living", std::nullopt},
      {"restricted never chosen, even by name", {restricted_stage}, "stage", std::nullopt},
      {"restricted skipped, the other one kept", {restricted_stage, den}, "stage", "c1"},
      {"chosen device without id", {null_id}, "stage", std::nullopt},
      {"named device without id wins over a usable one", {den, null_id}, "stage", std::nullopt},
      {"type must be exactly computer", {long_type}, "stage", std::nullopt},
      {"no name for this computer: the single one", {den}, "", "c1"},
      {"no devices", {}, "stage", std::nullopt},
      {"first of two with this name", {stage, Player{"c5", "stage", "Computer", false}}, "stage", "c2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_device(c.devices, c.computer), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace lvx
