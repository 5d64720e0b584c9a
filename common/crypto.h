#pragma once
// Hashing and byte encodings (OpenSSL). Random bytes are not made here: they come from
// the platform's RandomSource.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lvx {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);

// The URL-safe alphabet ("-" and "_"), without "=" padding.
std::string base64url(std::span<const std::uint8_t> bytes);
std::string base64url(std::string_view text);

// Two lower-case digits per byte, high half first.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Appends to `out` instead.
void append_hex(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace lvx
