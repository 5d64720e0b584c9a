#pragma once
// How answers of the Web API and the accounts service become SpotifyError values. Pure
// functions over what an answer carried, so every rule is tested as a table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "spotify/api/spotify_api.h"

namespace lvx {

// The seconds of a Retry-After header value: digits with one optional leading "+",
// fitting 64 bits. Dates, fractions, signs alone and blanks give nothing.
std::optional<std::uint64_t> retry_after_seconds(std::optional<std::string_view> value);

// A Web API answer outside 200..299, given what its error body said: the reason is
// tested before the status.
SpotifyError web_api_failure(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                             std::optional<std::string_view> reason, std::optional<std::string_view> message);

// A token request answered with anything but 200, given the service's error code
// (empty when the body said none). Never Wait: a busy accounts service is Unreachable.
SpotifyError token_failure(std::uint16_t status, std::string_view error_code);

}  // namespace lvx
