#pragma once
// minisign signatures (Ed25519, the file pre-hashed with BLAKE2b-512 or, in the legacy
// form, signed whole). A signature counts only when its key id is the trusted key's, the
// file's signature verifies and the global signature over the trusted comment verifies;
// only then is the trusted comment handed back to be read.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lvx {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": BLAKE2b-512 of the file is signed; "Ed": the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public key in the configured form: the base64 text of a public-key file (an
// untrusted-comment line, then the key line).
Result<MinisignKey> read_minisign_key(std::string_view base64_key_file);

// A signature file's text, or that text in base64 as release documents carry it.
Result<MinisignSignature> read_minisign_signature(std::string_view text);

// The trusted comment, once every check has passed.
Result<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                    std::string_view file);

// The key id as minisign prints it ("9AB38C3A0EAFDD09").
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace lvx
