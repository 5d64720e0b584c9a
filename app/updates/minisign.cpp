/*
 * Reads minisign public keys and signature files and verifies a file against them. Both readers
 * undo the base64 layer, split the text into lines and cut the decoded bytes at fixed offsets;
 * they check the form only. Trust is decided in verify_minisign, which compares key ids, then
 * checks the signature over the file and last the one over the trusted comment. libsodium does the
 * decoding, hashing and verifying.
 */
#include "app/updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace lvx {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space belongs to the prefix, so the comment kept later starts right after it.
constexpr std::string_view kTrusted = "trusted comment: ";

Status sodium_ready() {
  // sodium_init is thread-safe and answers 1 once it has run before.
  if (sodium_init() < 0) return Error("the signature library could not be started");
  return ok_status();
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Standard base64 with padding, all of it.
std::optional<std::string> base64_decode(std::string_view text) {
  // Four characters give three bytes and the 3 extra cover a cut-off group: 56 characters need 42
  // bytes and get 45.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // With an end pointer given, the decoder can stop at a foreign character and still report
  // success, so leftovers must be caught here.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

// Lines without their line ends; a last empty line (after the final line feed) is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // These views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads N bytes unchecked: the caller must have made sure that `from` holds that many.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

}  // namespace

Result<MinisignKey> read_minisign_key(std::string_view base64_key_file) {
  const auto file = base64_decode(trim(base64_key_file));
  if (!file) return Error("the public key is not base64 text");
  std::optional<std::string_view> key_line;
  for (std::string_view line : split_lines(*file)) {
    if (line.substr(0, kUntrusted.size()) == kUntrusted || trim(line).empty()) continue;
    key_line = trim(line);
    break;
  }
  if (!key_line) return Error("the public key file holds no key");
  const auto bytes = base64_decode(*key_line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets
  // below.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") {
    return Error("the public key is not a minisign Ed25519 key");
  }
  MinisignKey key;
  copy_bytes(std::string_view(*bytes).substr(2, 8), key.key_id);
  copy_bytes(std::string_view(*bytes).substr(10, 32), key.public_key);
  return key;
}

Result<MinisignSignature> read_minisign_signature(std::string_view text) {
  text = trim(text);
  if (text.empty()) return Error("the release is not signed");
  std::string decoded;
  if (text.substr(0, kUntrusted.size()) != kUntrusted) {
    auto plain = base64_decode(text);
    if (!plain) return Error("the signature is neither a signature file nor base64 text");
    // `text` is about to view this string, so it is declared outside the block to outlive the line
    // views.
    decoded = std::move(*plain);
    text = decoded;
  }
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return Error("the signature file is not in the minisign form");
  }
  // Blank lines after the fourth are allowed: text that came out of base64 has not been trimmed.
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!trim(lines[i]).empty()) return Error("the signature file is not in the minisign form");
  }
  const auto sig = base64_decode(trim(lines[1]));
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!sig || sig->size() != 74) return Error("the signature line is not a minisign signature");
  MinisignSignature out;
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm == "Ed") {
    out.prehashed = false;
  } else {
    return Error("the signature uses an unknown algorithm");
  }
  copy_bytes(std::string_view(*sig).substr(2, 8), out.key_id);
  copy_bytes(std::string_view(*sig).substr(10, 64), out.signature);
  // Kept untrimmed, because the global signature covers these exact bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) return Error("the trusted comment's signature is not readable");
  copy_bytes(*global, out.global_signature);
  return out;
}

Result<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                    std::string_view file) {
  LVX_TRY(sodium_ready());
  // The id is only a label and allows a clearer error; a different key carrying the same id still
  // fails the signature check below.
  if (signature.key_id != key.key_id) {
    return Error("the signature was made with the key " + key_id_text(signature.key_id) + ", not the trusted key " +
                 key_id_text(key.key_id));
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(file.data());
  unsigned long long message_length = file.size();
  if (signature.prehashed) {
    if (crypto_generichash(digest.data(), digest.size(), message, message_length, nullptr, 0) != 0) {
      return Error("the file could not be hashed");
    }
    // From here the digest's 64 bytes stand in for the file, so both forms share one check.
    message = digest.data();
    message_length = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_length, key.public_key.data()) != 0) {
    return Error("the signature does not match the file");
  }
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this very signature; a comment of 25 characters gives 89 bytes.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.public_key.data()) != 0) {
    return Error("the trusted comment's signature does not match");
  }
  return signature.trusted_comment;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string out;
  char digits[3];
  // Last byte first: 09 DD AF 0E 3A 8C B3 9A is printed as 9AB38C3A0EAFDD09.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    out += digits;
  }
  return out;
}

}  // namespace lvx
