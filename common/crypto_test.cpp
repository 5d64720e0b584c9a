/*
 * Compares hashes and encodings with fixed expected strings, and checks the encoding of a long
 * input by decoding it again with OpenSSL.
 */
#include "common/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

namespace lvx {
namespace {

// The 56-byte text takes two SHA-256 blocks, as its padding no longer fits into the first.
TEST(Crypto, Sha256MatchesKnownDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [in, hex] : cases) EXPECT_EQ(to_hex(sha256(in)), hex) << in;
}

TEST(Crypto, Base64UrlHasNoPaddingAndTheUrlAlphabet) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"\xfb\xff\xbf", "-_-_"},  // "+/+/" in the standard alphabet
      {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64url(in), out) << testing::PrintToString(in);
}

TEST(Crypto, Base64UrlOfALongInputDecodesBackWhole) {
  // Longer than one of the encoder's pieces and not a multiple of three.
  std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + 2);
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so a lost or doubled
  // stretch would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::string text = base64url(bytes);
  // Without padding n bytes take 4n / 3 characters, rounded up: 3,145,730 bytes give 4,194,307.
  ASSERT_EQ(text.size(), (bytes.size() * 4 + 2) / 3);
  // EVP_DecodeBlock reads the standard alphabet in whole groups of four, so both are restored
  // first; 4,194,307 characters get one "=".
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  std::vector<std::uint8_t> back(text.size() / 4 * 3);
  ASSERT_GT(EVP_DecodeBlock(back.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size())),
            0);
  back.resize(bytes.size());  // the decoder counts the padding as zero bytes
  EXPECT_EQ(back, bytes);
}

TEST(Crypto, PkceChallengeOfTheKnownVerifier) {
  // The example verifier and challenge of the PKCE standard.
  EXPECT_EQ(base64url(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Crypto, HexIsLowerCaseHighHalfFirst) {
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa5ff");
  std::string out = "key:";
  append_hex(bytes, out);
  EXPECT_EQ(out, "key:000fa5ff");
}

}  // namespace
}  // namespace lvx
