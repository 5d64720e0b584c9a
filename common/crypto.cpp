/*
 * Wraps OpenSSL's SHA-256 and Base64 encoder and adds a hex writer. The text overloads view their
 * characters as bytes and call the byte overloads, so equal content gives equal results.
 */
#include "common/crypto.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

namespace lvx {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

Sha256Digest sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string base64url(std::span<const std::uint8_t> bytes) {
  // OpenSSL writes the standard alphabet with padding; pieces of a multiple of three
  // bytes keep its int lengths small and put padding only at the very end.
  constexpr std::size_t kPiece = 3 * 1024 * 1024;
  std::string out;
  // Counts whole groups of three bytes, four characters each: 4 bytes need (4 + 2) / 3 * 4 = 8
  // characters before the padding is cut.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::string block;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    // One more than the text, for the zero byte EVP_EncodeBlock writes at its end. The returned
    // length leaves that byte out, so it never reaches `out`.
    block.resize((n + 2) / 3 * 4 + 1);
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(block.data()), bytes.data() + at, static_cast<int>(n));
    out.append(block.data(), static_cast<std::size_t>(written));
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string base64url(std::string_view text) {
  return base64url(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void append_hex(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex(bytes, out);
  return out;
}

}  // namespace lvx
